/*
 * Gives holders of a dev the link by virtual call, since static_cast cannot downcast from a
 * virtual base.
 */
#include "ata/cmd_TFSL.h"

cmd_TFSL::~cmd_TFSL() = default;

cmd_TFSL* cmd_TFSL::as_cmd_TFSL() { return this; }
