#pragma once

#include <string>
#include <string_view>

// Checks an Intel HEX text the way a release must hold it: every non-empty line is a record
// mark followed by hex digit pairs whose byte count agrees with the line, whose checksum is
// valid and whose byte form fits the updater's 256-byte record buffer; the last record is the
// end-of-file record. The image must hold data records, and packed as the update packs it,
// every block must fit the smallest route to a unit, so no update of it can stop after the erase.
// Returns the empty text when the image is sound, else what is wrong and on which line.
std::string CheckIntelHex(std::string_view text, std::size_t* recordCount);
