// IPTC times without an invented zone (see iptc_times.h).
#include "imagefiles/metadata/iptc_times.h"

#include <string>
#include <vector>

namespace {

struct RawTime {
  std::uint16_t record;
  std::uint16_t dataset;
  std::string text;
};

bool isTime(std::uint16_t record, std::uint16_t dataset) {
  return Exiv2::IptcDataSets::dataSetType(dataset, record) == Exiv2::time;
}

// Every time in the records, in file order. The walk ends at an extended
// length (over 32 KB, never a time's), and the times after it keep exiv2's form.
std::vector<RawTime> rawTimes(const std::uint8_t* raw, std::size_t size) {
  std::vector<RawTime> found;
  std::size_t at = 0;
  while (at + 5 <= size && raw[at] == 0x1C) {
    const std::uint16_t record = raw[at + 1], dataset = raw[at + 2];
    const std::size_t length = static_cast<std::size_t>(raw[at + 3] << 8 | raw[at + 4]);
    if ((length & 0x8000) || at + 5 + length > size) break;
    if (isTime(record, dataset)) found.push_back({record, dataset, std::string(raw + at + 5, raw + at + 5 + length)});
    at += 5 + length;
  }
  return found;
}

}  // namespace

void keepTimesAsWritten(Exiv2::IptcData& iptc, const std::uint8_t* raw, std::size_t size) {
  const std::vector<RawTime> times = rawTimes(raw, size);
  std::size_t next = 0;
  for (Exiv2::Iptcdatum& datum : iptc) {
    if (!isTime(datum.record(), datum.tag())) continue;
    if (next == times.size() || times[next].record != datum.record() || times[next].dataset != datum.tag()) return;
    const std::string& text = times[next++].text;
    if (datum.typeId() != Exiv2::time || text.size() != 6) continue;  // with its zone, or kept as text already
    Exiv2::StringValue written(text);
    datum.setValue(&written);
  }
}
