// The TFSL download: firmware for the drives of download path 0, typed into
// the drive's serial console as an operator would (the link of cmd_TFSL):
// the drive configuration (the modules of the list in turn until the drive
// takes one), the flash image, the base overlay, the certificate and the
// certification tables, each uploaded and saved, and test 3 afterwards when
// asked for.  For families 5 and 7 without "-s" the combined download image
// goes out with one DOWNLOAD MICROCODE command instead.  Progress and
// failures go to the status line, which is also the link's text callback.
#pragma once

#include "hw/types.h"

class cmd_ATA_VK;
class firmware_module;

// Waits that the console leaves open, and the retries of the module sequence.
constexpr u32 tfsl_prompt_limit_ms = 60000;   // a wake or a prompt without a limit of its own
constexpr u32 tfsl_test3_limit_s = 600;       // test 3 from "T3" to its prompt
constexpr u32 tfsl_image_data_limit_s = 360;  // the combined image until its data phase ends
constexpr u32 tfsl_image_reset_limit_s = 32;  // the reset after the combined image
constexpr int tfsl_retry_limit = 3;           // module-sequence passes after the first

// 0 success, non-zero failure.  The modules are the package's (any may be
// null; app is not read); config_list is null-terminated or null;
// single_file is "-s"; full_upgrade asks for test 3 (family 3).
int tfsl_download(int download_path, s32 family_id, cmd_ATA_VK& drive, u8* image, u32 image_length,
                  bool single_file, const firmware_module* flash, const firmware_module* overlay,
                  const firmware_module* cert, const firmware_module* cert_tables, const firmware_module* app,
                  firmware_module* const* config_list, bool full_upgrade);
