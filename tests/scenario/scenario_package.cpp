// The updater's package of a scenario, built from its members as an author's tools would.
#include <string.h>

#include "package/encoder.h"
#include "package/writer.h"
#include "tests/scenario/scenario.h"

// None and Empty give no bytes, and Raw gives the scenario's bytes as written. The three member
// kinds build a real package, with the failing ones differing only in how the machine serves it.
std::vector<uint8_t> ScenarioPackageImage(const Scenario& scenario) {
  switch (scenario.package) {
    case ScenarioPackage::None:
    case ScenarioPackage::Empty:
      return {};
    case ScenarioPackage::Raw:
      return std::vector<uint8_t>(scenario.rawPackage.begin(), scenario.rawPackage.end());
    case ScenarioPackage::Members:
    case ScenarioPackage::FailLoad:
    case ScenarioPackage::FailLock:
      break;
  }
  std::vector<PackageMemberInput> inputs;
  for (const ScenarioMember& m : scenario.members) {
    PackageMemberInput input{};
    // The entry is zeroed and at most size-1 bytes are copied, so the name stays terminated; a
    // longer name is cut.
    strncpy(input.entry.name, m.name.c_str(), sizeof input.entry.name - 1);
    input.entry.time = m.time;
    // The size is the unpacked length even when the stored bytes are compressed.
    input.entry.size = static_cast<uint32_t>(m.content.size());
    const std::vector<uint8_t> content(m.content.begin(), m.content.end());
    if (m.compressed) {
      input.entry.flags = kEntryCompressed;
      EncodeBlock(content.data(), static_cast<uint32_t>(content.size()), EncodeDefault,
                  &input.stored);
    } else {
      input.stored = content;
    }
    inputs.push_back(input);
  }
  std::vector<uint8_t> image;
  // The directory is encoded from the same inputs, so its entries match the stored members one for
  // one.
  AssemblePackage(inputs, EncodeDirectory(inputs), false, &image);
  return image;
}
