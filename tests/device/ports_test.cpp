/*
 * Checks how ports are ordered, labelled and chosen, with enumerators that return a prepared list
 * in place of the system's. The vendor id 0x1A86 alone marks an adapter port here; the description
 * has no say. Most tests look at a list once, but CarryOnPorts looks again at every find and
 * compares with what it saw before, so its tests swap the list between calls. The last test asks
 * the real system and has to hold whatever ports the machine has.
 */
#include <gtest/gtest.h>

#include "device/ports.h"
#include "device/system_ports.h"

namespace {

// Gives the same list at each look, or throws at each look when fails is set, whatever ports it
// was given.
class ListedPorts : public PortEnumerator {
public:
    explicit ListedPorts(std::vector<PortInfo> ports, bool fails = false) : ports_(std::move(ports)), fails_(fails) {}
    std::vector<PortInfo> enumerate() const override {
        if (fails_)
            throw PortEnumerationError("enumeration failed");
        return ports_;
    }

private:
    std::vector<PortInfo> ports_;
    bool fails_;
};

const PortInfo kOtherA{"COM1", "Communications Port", 0x0403};
const PortInfo kAdapterB{"COM5", "USB-SERIAL CH340", 0x1A86};
// Has neither description nor vendor, as a port known by name only would.
const PortInfo kOtherC{"COM2", std::nullopt, std::nullopt};
// The blanks around the description are there to be trimmed in the label.
const PortInfo kAdapterD{"COM9", "  USB-SERIAL CH340K \t", 0x1A86};

// The adapters move to the front, but nothing is sorted by name: COM1, COM5, COM2, COM9 come out
// as COM5, COM9, COM1, COM2.
TEST(FindPorts, AdapterPortsComeFirstAndEachGroupKeepsTheEnumerationOrder) {
    const auto found = find_ports(ListedPorts({kOtherA, kAdapterB, kOtherC, kAdapterD}));
    const std::vector<PortEntry> expected{
        {"COM5", "COM5  (USB-SERIAL CH340)  ← 기기로 추정"},
        {"COM9", "COM9  (USB-SERIAL CH340K)  ← 기기로 추정"},
        {"COM1", "COM1  (Communications Port)"},
        {"COM2", "COM2  ()"},
    };
    EXPECT_EQ(found, expected);
}

struct LabelCase {
    const char* name;
    PortInfo port;
    QString label;
};

class PortLabels : public testing::TestWithParam<LabelCase> {};

TEST_P(PortLabels, AreComposedFromNameTrimmedDescriptionAndVendor) {
    EXPECT_EQ(port_label(GetParam().port), GetParam().label);
}

// The brackets stay even when trimming leaves nothing between them. Trimming covers Unicode blanks
// such as U+3000 but only at the ends, so the two spaces inside "Silicon  Labs" remain.
// VendorAloneDecides and DescriptionDoesNotDecide are a pair: the first has the vendor without the
// usual description, the second the reverse.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortLabels,
    testing::Values(
        LabelCase{"NoDescription", {"/dev/ttyS0", std::nullopt, std::nullopt}, "/dev/ttyS0  ()"},
        LabelCase{"BlankDescription", {"COM4", " \t ", 0x0403}, "COM4  ()"},
        LabelCase{"InnerSpacesKept", {"COM4", "\u3000 Silicon  Labs CP210x\n", 0x10C4}, "COM4  (Silicon  Labs CP210x)"},
        LabelCase{"VendorAloneDecides", {"/dev/ttyUSB0", "Some serial gadget", 0x1A86},
                  "/dev/ttyUSB0  (Some serial gadget)  ← 기기로 추정"},
        LabelCase{"DescriptionDoesNotDecide", {"COM6", "USB-SERIAL CH340", 0x10C4}, "COM6  (USB-SERIAL CH340)"},
        LabelCase{"NoVendorIsNeverTheAdapter", {"COM7", "CH340", std::nullopt}, "COM7  (CH340)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindPorts, PassesAnEnumerationFailureOn) {
    EXPECT_THROW(find_ports(ListedPorts({kAdapterB}, true)), PortEnumerationError);
}

// The last line lists an adapter but fails while enumerating. find_ports lets that exception
// through; has_ch340 turns it into false, so its false can also mean that the ports could not be
// listed.
TEST(HasCh340, IsTrueOnlyForAnAdapterPortAndFalseOnFailure) {
    EXPECT_TRUE(has_ch340(ListedPorts({kOtherA, kAdapterD})));
    EXPECT_FALSE(has_ch340(ListedPorts({kOtherA, kOtherC})));
    EXPECT_FALSE(has_ch340(ListedPorts({})));
    EXPECT_FALSE(has_ch340(ListedPorts({kAdapterB}, true)));
}

// Two adapters give the same empty answer as none, so a caller cannot tell these apart by the
// result.
TEST(SoleAdapterPort, IsTheOneAdapterPortWhenThereIsExactlyOne) {
    EXPECT_EQ(sole_adapter_port({kOtherA, kAdapterB, kOtherC}), "COM5");
    EXPECT_EQ(sole_adapter_port({kAdapterD}), "COM9");
    EXPECT_EQ(sole_adapter_port({kAdapterB, kOtherA, kAdapterD}), std::nullopt) << "two: the device cannot be told";
    EXPECT_EQ(sole_adapter_port({kOtherA, kOtherC}), std::nullopt);
    EXPECT_EQ(sole_adapter_port({}), std::nullopt);
}

// The ports as a bench shows them over one update: the list can change between looks.
class BenchPorts : public PortEnumerator {
public:
    // Public and changed through the shared pointer, so the CarryOnPorts holding the same object
    // sees the new list at its next look.
    std::vector<PortInfo> ports;
    bool fails = false;
    std::vector<PortInfo> enumerate() const override {
        if (fails)
            throw PortEnumerationError("enumeration failed");
        return ports;
    }
};

// Each row gives the list at three moments: when CarryOnPorts is made, at the first find after the
// loss, and at a later find. What is present at the first find counts as already there. In the
// fourth row COM9 is there at the loss and COM12 only later, so COM12 is taken. In the sixth, COM9
// and COM12 are both new, so neither is.
TEST(CarryOnPorts, TakesTheLostNameOrAnAdapterPortThatAppearedSinceButNeverOneThereAllAlong) {
    const PortInfo device_back_elsewhere{"COM12", "USB-SERIAL CH340", 0x1A86};
    struct Case {
        const char* name;
        std::vector<PortInfo> at_start, at_loss, later;
        std::optional<QString> found;
    };
    const Case cases[] = {
        {"back under its name", {kAdapterB}, {kOtherA}, {kOtherA, kAdapterB}, "COM5"},
        {"back in another socket", {kAdapterB}, {kOtherA}, {kOtherA, device_back_elsewhere}, "COM12"},
        {"another CH340 there all along is not taken", {kAdapterB, kAdapterD}, {kAdapterD}, {kAdapterD}, std::nullopt},
        {"but the device back beside it is", {kAdapterB, kAdapterD}, {kAdapterD}, {kAdapterD, device_back_elsewhere}, "COM12"},
        {"a CH340 plugged in during the write is there at the loss", {kAdapterB}, {kAdapterD}, {kAdapterD}, std::nullopt},
        {"two new adapters: the device cannot be told", {kAdapterB}, {}, {kAdapterD, device_back_elsewhere}, std::nullopt},
        {"not back yet", {kAdapterB}, {kOtherA}, {kOtherA}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bench = std::make_shared<BenchPorts>();
        // Has to be set before CarryOnPorts is made, since the list at that moment is part of what
        // it compares with.
        bench->ports = c.at_start;
        CarryOnPorts carry_on(bench);
        bench->ports = c.at_loss;
        // This find is a needed step and not just a check: it fixes which adapters were there at
        // the loss. Without it the later look would be the first one.
        const std::optional<QString> first_look = carry_on.find("COM5");
        EXPECT_EQ(first_look, std::nullopt) << "the device's port is gone at the loss";
        bench->ports = c.later;
        EXPECT_EQ(carry_on.find("COM5"), c.found);
    }
}

TEST(CarryOnPorts, TakesNothingWhileTheListingFailsAndCountsOnlyWhatAppearsAfterTheFirstLook) {
    auto bench = std::make_shared<BenchPorts>();
    bench->fails = true;
    CarryOnPorts carry_on(bench);  // no stock taken at the start
    EXPECT_EQ(carry_on.find("COM5"), std::nullopt);
    bench->fails = false;
    bench->ports = {kAdapterD};
    EXPECT_EQ(carry_on.find("COM5"), std::nullopt) << "the first look that lists anything takes stock";
    // COM5 is taken because it is the name asked for, while COM9 stays ruled out as part of the
    // stock.
    bench->ports = {kAdapterD, kAdapterB};
    EXPECT_EQ(carry_on.find("COM5"), "COM5");
    // COM5 is gone again and COM12 was not in the stock, so it is the one new adapter.
    bench->ports = {kAdapterD, {"COM12", "USB-SERIAL CH340", 0x1A86}};
    EXPECT_EQ(carry_on.find("COM5"), "COM12");
}

TEST(SystemPorts, NamePortsSoTheFlasherCanOpenThemAsTheyStand) {
    // On a machine without serial ports the loop has nothing to go through and the test passes.
    for (const PortInfo& port : SystemPortEnumerator().enumerate()) {
#ifdef Q_OS_WIN
        EXPECT_TRUE(port.device.startsWith("COM")) << port.device.toStdString();
#else
        EXPECT_TRUE(port.device.startsWith("/dev/")) << port.device.toStdString();
#endif
        // An absent description must be given as no value and not as an empty text.
        EXPECT_TRUE(!port.description || !port.description->isEmpty());
    }
}

}  // namespace
