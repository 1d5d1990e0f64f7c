// IPTC times as the file wrote them. exiv2 reads a time without its zone
// (HHMMSS, as many writers store it) into a value that is written back with
// "+0000", a zone the file never gave; such a time is kept as its own text.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include <exiv2/exiv2.hpp>

// `raw` is the IPTC the data was decoded from (its records of 0x1C, record,
// dataset and length); times of `iptc` that it holds without a zone are made
// text of the same bytes.
void keepTimesAsWritten(Exiv2::IptcData& iptc, const std::uint8_t* raw, std::size_t size);
