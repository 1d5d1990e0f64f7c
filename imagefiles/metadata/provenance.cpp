// The history entry of an output's XMP (see provenance.h). exiv2 reports through
// exceptions; they end here, and the packet goes as it came.
#include "imagefiles/metadata/provenance.h"

#include <algorithm>
#include <cstdlib>

#include <exiv2/exiv2.hpp>

namespace {

const char kHistory[] = "Xmp.xmpMM.History";

// The number of entries the history holds already ("Xmp.xmpMM.History[3]/..." counts 3).
long entriesOf(const Exiv2::XmpData& xmp) {
  const std::string prefix = std::string(kHistory) + "[";
  long entries = 0;
  for (const Exiv2::Xmpdatum& datum : xmp) {
    const std::string key = datum.key();
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    entries = std::max(entries, std::strtol(key.c_str() + prefix.size(), nullptr, 10));
  }
  return entries;
}

void addEntry(Exiv2::XmpData& xmp, const Provenance& provenance) {
  const long entries = entriesOf(xmp);
  Exiv2::XmpTextValue value;
  if (entries == 0) {
    value.setXmpArrayType(Exiv2::XmpValue::xaSeq);
    xmp.add(Exiv2::XmpKey(kHistory), &value);
    value.setXmpArrayType(Exiv2::XmpValue::xaNone);
  }
  const std::string entry = std::string(kHistory) + "[" + std::to_string(entries + 1) + "]";
  value.setXmpStruct();
  xmp.add(Exiv2::XmpKey(entry), &value);
  xmp[entry + "/stEvt:action"] = "filtered";
  xmp[entry + "/stEvt:softwareAgent"] = provenance.software;
  xmp[entry + "/stEvt:parameters"] = provenance.parameters;
  xmp[entry + "/stEvt:changed"] = "/";
}

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  return out;
}

// The entry as a description of its own, in RDF/XML.
std::string historyDescription(const Provenance& provenance) {
  return "<rdf:Description rdf:about=\"\" xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
         "xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"><xmpMM:History><rdf:Seq>"
         "<rdf:li rdf:parseType=\"Resource\"><stEvt:action>filtered</stEvt:action><stEvt:softwareAgent>" +
         escaped(provenance.software) + "</stEvt:softwareAgent><stEvt:parameters>" + escaped(provenance.parameters) +
         "</stEvt:parameters><stEvt:changed>/</stEvt:changed></rdf:li></rdf:Seq></xmpMM:History></rdf:Description>";
}

// exiv2 re-encodes what it parsed, which may differ from what the input said in
// ways that matter to other readers: a packet without a history keeps its own
// bytes, with the entry put in before its end.
bool insertedHistory(const std::string& packet, const Provenance& provenance, std::string& out) {
  const std::size_t end = packet.rfind("</rdf:RDF>");
  if (end == std::string::npos) return false;
  out = packet.substr(0, end) + historyDescription(provenance) + packet.substr(end);
  return true;
}

}  // namespace

Provenance provenanceOf(const std::string& version, const ProvenanceSettings& settings, ImageKind kind) {
  std::string parameters = "--strength " + std::to_string(settings.strength);
  if (settings.keepColour) parameters += " --keep-colour";
  if (kind == ImageKind::Jpeg) parameters += " --quality " + std::to_string(settings.quality);
  if (settings.depth == 8 && kind != ImageKind::Jpeg) parameters += " --depth 8";
  if (kind == ImageKind::Png && settings.pngCompression >= 0)
    parameters += " --png-compression " + std::to_string(settings.pngCompression);
  return Provenance{"quenta " + version, parameters};
}

bool packetWithHistory(const std::string& packet, const Provenance& provenance, std::string& out) {
  try {
    Exiv2::XmpData xmp;
    if (!packet.empty() && Exiv2::XmpParser::decode(xmp, packet) != 0) return false;
    if (!packet.empty() && entriesOf(xmp) == 0 && insertedHistory(packet, provenance, out)) return true;
    // A history of its own (an earlier run's, an editor's): the entry joins it, and exiv2 encodes the packet.
    addEntry(xmp, provenance);
    std::string encoded;
    if (Exiv2::XmpParser::encode(encoded, xmp) != 0) return false;
    out = encoded;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
