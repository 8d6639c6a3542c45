/*
 * Constant banner data, with the version as both string and number.
 */
#include "enumerate/tarnlow_banner.h"

const banner_info tarnlow_banner = {
    "Tarnlow",
    "v",
    "1.11",
    1.11f,
    "Copyright (C) Corvane Storage. Drive listing for Corvane drives",
};
