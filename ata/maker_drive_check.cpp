// Recognition of the maker's drives.
#include "ata/cmd_ATA.h"

// Provisional: no drive is taken for one of the maker's until recognition by
// model text and vendor page is in place.
int cmd_ATA::is_maker_drive(u8 check_mode, const char* model) {
    (void)check_mode;
    (void)model;
    return 0;
}
