// The enumeration tool's name, version and notice.
#pragma once

#include "hw/banner_info.h"

extern const banner_info tarnlow_banner;
