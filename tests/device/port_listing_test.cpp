/*
 * Checks the functions that turn raw port data into a port list, using fixed strings and lists and
 * no device. One reads the vendor number out of a hardware id, one takes the port's name off a
 * description, and one joins the device nodes with the names in the registry. Each has a table of
 * named rows and a single test body that compares the result with the row's expected value.
 */
#include <gtest/gtest.h>

#include "device/port_listing.h"

namespace {

// No vendor means the id must yield nothing, which is different from a vendor of 0.
struct VendorCase {
    const char* name;
    const char16_t* hardware_id;
    std::optional<std::uint16_t> vendor;
};

class UsbVendorId : public testing::TestWithParam<VendorCase> {};

TEST_P(UsbVendorId, IsReadFromTheHardwareIdOnlyWhenItIsFourHexDigits) {
    EXPECT_EQ(usb_vendor_id(QStringView(GetParam().hardware_id)), GetParam().vendor);
}

// The marker must begin a part of the id and be followed by exactly four hex digits: VID_1A86
// gives 0x1A86, while VID_1A8 and VID_1A860 give nothing. SignedNumber matters because "+1A8" is
// also four characters, and common number parsers take the sign and return 0x1A8. A bad marker
// does not end the search, so VID_ZZZZ&VID_1A86 still gives 0x1A86.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsbVendorId,
    testing::Values(
        VendorCase{"Ch340WithRevision", u"USB\\VID_1A86&PID_7523&REV_0264", 0x1A86},
        VendorCase{"LowerCase", u"usb\\vid_1a86&pid_7523", 0x1A86},
        VendorCase{"VendorLast", u"USB\\VID_10C4", 0x10C4},
        VendorCase{"FtdiInstanceStyle", u"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403},
        VendorCase{"FtdiHardwareIdStyle", u"FTDIBUS\\COMPORT&VID_0403&PID_6001", 0x0403},
        VendorCase{"LaterMarkerAfterABadOne", u"USB\\VID_ZZZZ&VID_1A86", 0x1A86},
        VendorCase{"BuiltInPort", u"ACPI\\PNP0501", std::nullopt},
        VendorCase{"Empty", u"", std::nullopt},
        VendorCase{"ThreeDigits", u"USB\\VID_1A8", std::nullopt},
        VendorCase{"FiveDigits", u"USB\\VID_1A860&PID_7523", std::nullopt},
        VendorCase{"NotHex", u"USB\\VID_1A8G&PID_7523", std::nullopt},
        VendorCase{"SignedNumber", u"USB\\VID_+1A8&PID_7523", std::nullopt},
        VendorCase{"InsideAnotherWord", u"USB\\XVID_1A86&PID_7523", std::nullopt},
        VendorCase{"BluetoothVendorIsNotUsb", u"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&0000",
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The description as the system gives it, the port it belongs to, and the text that should be
// left.
struct DescriptionCase {
    const char* name;
    QString description;
    QString port;
    QString shown;
};

class DescriptionWithoutPort : public testing::TestWithParam<DescriptionCase> {};

TEST_P(DescriptionWithoutPort, DropsOnlyTheSuffixThatNamesThisPort) {
    EXPECT_EQ(description_without_port(GetParam().description, GetParam().port).toStdString(),
              GetParam().shown.toStdString());
}

// The whole name in the brackets has to match, in either case and with trailing space ignored. For
// COM12, "(com12) " goes, but "(COM1)" and "(COM123)" stay, though each shares its beginning with
// COM12. An empty port name takes nothing off; otherwise the "()" in "Broken driver ()" would
// count as its suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionWithoutPort,
    testing::Values(DescriptionCase{"FriendlyName", "USB-SERIAL CH340 (COM12)", "COM12", "USB-SERIAL CH340"},
                    DescriptionCase{"OtherCase", "USB-SERIAL CH340 (com12) ", "COM12", "USB-SERIAL CH340"},
                    DescriptionCase{"DeviceDescriptionHasNoSuffix", "USB-SERIAL CH340", "COM12", "USB-SERIAL CH340"},
                    DescriptionCase{"AnotherPortsNameStays", "Bridge (COM1)", "COM12", "Bridge (COM1)"},
                    DescriptionCase{"LongerPortNameStays", "Port (COM123)", "COM12", "Port (COM123)"},
                    DescriptionCase{"NothingButTheSuffix", "(COM3)", "COM3", ""},
                    DescriptionCase{"NoPortName", "Broken driver ()", "", "Broken driver ()"}),
    [](const auto& info) { return std::string(info.param.name); });

// One line per port, so a failure shows the whole list.
std::vector<std::string> shown(const std::vector<PortInfo>& ports) {
    std::vector<std::string> lines;
    for (const PortInfo& port : ports) {
        // A port without a description shows as "-", so it can be told from one whose description
        // is empty.
        std::string line = port.device.toStdString() + " | " + port.description.value_or("-").toStdString() + " | ";
        // The vendor is written in lower-case hex without a prefix: 0x1A86 becomes "1a86".
        line += port.vendor_id ? QString::number(*port.vendor_id, 16).toStdString() : "-";
        lines.push_back(line);
    }
    return lines;
}

// The descriptions keep their "(COM12)" ending on purpose: the expected lines show that merging
// leaves it in place.
const PortInfo kCh340{"COM12", "USB-SERIAL CH340 (COM12)", 0x1A86};
const PortInfo kBuiltIn{"COM1", "Communications Port (COM1)", std::nullopt};

struct MergeCase {
    const char* name;
    std::vector<PortInfo> device_nodes;
    std::vector<QString> registry_names;
    std::vector<std::string> expected;
};

class MergePortLists : public testing::TestWithParam<MergeCase> {};

TEST_P(MergePortLists, KeepsDeviceNodesFirstAndAddsEachOtherSerialNameOnce) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(shown(merge_port_lists(c.device_nodes, c.registry_names)), c.expected);
}

// Nodes come first in their own order, then registry names not yet listed, also unsorted. With
// COM12 as a node and COM12, COM33, COM4 in the registry, COM12 is skipped and COM33 stays ahead
// of COM4. Names are compared without regard to case and the node's spelling is kept. LPT ports
// and empty names are dropped from both sources.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergePortLists,
    testing::Values(
        MergeCase{"NothingAnywhere", {}, {}, {}},
        MergeCase{"DeviceNodesInTheirOrder",
                  {kCh340, kBuiltIn},
                  {"COM1", "COM12"},
                  {"COM12 | USB-SERIAL CH340 (COM12) | 1a86", "COM1 | Communications Port (COM1) | -"}},
        MergeCase{"RegistryOnlyPortsFollowWithoutDetails",
                  {kCh340},
                  {"COM12", "COM33", "COM4"},
                  {"COM12 | USB-SERIAL CH340 (COM12) | 1a86", "COM33 | - | -", "COM4 | - | -"}},
        MergeCase{"OnlyTheRegistryKnowsAnyPort", {}, {"COM12", "COM1"}, {"COM12 | - | -", "COM1 | - | -"}},
        MergeCase{"SameNameInAnotherCaseIsTheSamePort",
                  {kCh340},
                  {"com12", "Com12"},
                  {"COM12 | USB-SERIAL CH340 (COM12) | 1a86"}},
        MergeCase{"RegistryRepeatsAName", {}, {"COM5", "COM5"}, {"COM5 | - | -"}},
        MergeCase{"ParallelPortsAreLeftOut",
                  {{"LPT1", "Printer Port (LPT1)", std::nullopt}, kBuiltIn},
                  {"lpt2", "COM1"},
                  {"COM1 | Communications Port (COM1) | -"}},
        MergeCase{"NodeWithoutAPortNameIsLeftOut",
                  {{"", "Broken driver", 0x1A86}, kBuiltIn},
                  {""},
                  {"COM1 | Communications Port (COM1) | -"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
