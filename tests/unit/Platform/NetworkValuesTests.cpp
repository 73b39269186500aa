// The platform's network values: TXT records as DNS-SD readers treat them, the checks a service
// registration passes before publication, and the text form of endpoints.
#include <gtest/gtest.h>

#include "OrvaneKit/Platform/Transport.hpp"

namespace orvane {
namespace {

// The key ends at the first "=", so "eq=a=b" yields "eq" with the value "a=b". "ID=other" is
// dropped because "id" is already held, "=no key" leaves no entry, and "flag" ends up with the
// same empty value as "empty=".
TEST(TxtRecordTest, ReceivedStringsKeepTheFirstOfEqualKeysAndIgnoreCase) {
    TxtRecord record;
    for (const std::string_view text :
         {"id=Ä-1", "px=2880x1800", "ID=other", "=no key", "flag", "eq=a=b", "empty="}) {
        record.addReceived(text);
    }
    EXPECT_EQ(record.entries(),
              (std::vector<TxtRecord::Entry>{
                  {"id", "Ä-1"}, {"px", "2880x1800"}, {"flag", ""}, {"eq", "a=b"}, {"empty", ""}}));
    EXPECT_EQ(record.value("Id"), "Ä-1");
    EXPECT_EQ(record.value("EQ"), "a=b");
    // An absent key gives nullopt rather than an empty string, which is what present entries such
    // as "flag" hold as their value.
    EXPECT_EQ(record.value("missing"), std::nullopt);

    record.set("PX", "1x1");  // replaces in place, keeping the order
    // The key keeps the spelling it was first stored with; setting "PX" changes only the value.
    EXPECT_EQ(record.entries()[1], (TxtRecord::Entry{"px", "1x1"}));
    EXPECT_EQ(record.entries().size(), 5u);
}

TEST(TxtRecordTest, RegistrationsThatCannotBePublishedSayWhy) {
    const std::string longValue(251, 'v');  // "k=" + 251 bytes = 253, "key=" + 251 = 255, "keys=" + 251 = 256
    // A row pairs a registration with the exact problem text, or nullopt if it may be published.
    // Values may hold "=" and non-ASCII text, keys may not. The name in "_a-very-long-name._tcp"
    // has 16 characters, one more than the 15 DNS-SD allows.
    const std::vector<std::pair<ServiceRegistration, std::optional<std::string>>> cases = {
        {{"Viewer", "_orvane._tcp", "", 7000, {{"name", "Grüße = spaß"}, {"key", longValue}}}, std::nullopt},
        {{"", "_orvane._tcp", "", 7000, {}}, "the service name is empty"},
        {{"Viewer", "_orvane._udp", "", 7000, {}}, std::nullopt},
        {{"Viewer", "orvane._tcp", "", 7000, {}},
         "the service type \"orvane._tcp\" is not of the form _name._tcp"},
        {{"Viewer", "_orvane", "", 7000, {}}, "the service type \"_orvane\" is not of the form _name._tcp"},
        {{"Viewer", "_._tcp", "", 7000, {}}, "the service type \"_._tcp\" is not of the form _name._tcp"},
        {{"Viewer", "_a-very-long-name._tcp", "", 7000, {}},
         "the service type \"_a-very-long-name._tcp\" is not of the form _name._tcp"},
        {{"Viewer", "_or vane._tcp", "", 7000, {}},
         "the service type \"_or vane._tcp\" is not of the form _name._tcp"},
        {{"Viewer", "_orvane._tcp", "", 7000, {{"", "x"}}}, "a TXT key is empty"},
        {{"Viewer", "_orvane._tcp", "", 7000, {{"a=b", "x"}}},
         "the TXT key \"a=b\" is not printable ASCII without \"=\""},
        {{"Viewer", "_orvane._tcp", "", 7000, {{"schlüssel", "x"}}},
         "the TXT key \"schlüssel\" is not printable ASCII without \"=\""},
        {{"Viewer", "_orvane._tcp", "", 7000, {{"keys", longValue}}},
         "the TXT entry \"keys\" is longer than 255 bytes"},
    };
    for (const auto& [registration, problem] : cases) {
        // Type and name identify the failing row, as all rows share one expectation.
        SCOPED_TRACE(registration.type + " " + registration.name);
        EXPECT_EQ(registrationProblem(registration), problem);
    }
}

// An address that contains colons is put in brackets, zone included, so that the port after the
// last colon stays unambiguous.
TEST(NetworkEndpointTest, TextFormsNameAddressAndPort) {
    EXPECT_EQ(describe(NetworkEndpoint(HostEndpoint{"10.0.0.2", 7000})), "10.0.0.2:7000");
    EXPECT_EQ(describe(NetworkEndpoint(HostEndpoint{"fe80::1%eth0", 7000})), "[fe80::1%eth0]:7000");
    EXPECT_EQ(describe(NetworkEndpoint(ServiceEndpoint{"My Mac", "_orvane._tcp", "local", "eth0"})),
              "My Mac._orvane._tcp.local on eth0");
    // Equality takes all four fields of a service endpoint.
    const ServiceEndpoint endpoint{"My Mac", "_orvane._tcp", "local", "eth0"};
    // The copy differs in the interface alone, so the inequality can only come from that field.
    auto elsewhere = endpoint;
    elsewhere.interface = "wlan0";
    EXPECT_NE(endpoint, elsewhere);
    EXPECT_EQ(endpoint, (ServiceEndpoint{"My Mac", "_orvane._tcp", "local", "eth0"}));
}

}  // namespace
}  // namespace orvane
