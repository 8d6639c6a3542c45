// The status line: one progress or diagnostic text on the message stream,
// padded to 79 columns between carriage returns so the next one overwrites
// it.  It is also the text callback handed to the TFSL operations.
#pragma once

void show_status(const char* text);
