/*
 * Converts between the library's C types and the kit's own: TXT records, interface indexes, error
 * codes and service names. The functions keep no state.
 */
#include "OrvaneKit/Platform/Linux/Avahi/AvahiHandles.hpp"

#include <avahi-common/error.h>
#include <net/if.h>

#include <vector>

namespace orvane::avahi {

StringListPtr toStringList(const TxtRecord& record) {
    AvahiStringList* list = nullptr;
    for (const auto& entry : record.entries()) {
        list = avahi_string_list_add_pair_arbitrary(list, entry.key.c_str(),
                                                    reinterpret_cast<const std::uint8_t*>(entry.value.data()),
                                                    entry.value.size());
    }
    return StringListPtr(list);
}

// Copies by stored size, so zero bytes inside a value survive; a null list gives an empty record.
TxtRecord fromStringList(AvahiStringList* list) {
    std::vector<std::string> strings;
    for (auto* item = list; item; item = avahi_string_list_get_next(item)) {
        strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                             avahi_string_list_get_size(item));
    }
    TxtRecord record;
    for (const auto& text : strings) {
        record.addReceived(text);
    }
    return record;
}

std::string interfaceName(AvahiIfIndex index) {
    if (index == AVAHI_IF_UNSPEC) {
        return {};
    }
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(index), name)) {
        return name;
    }
    // An interface that has since gone is shown by its number, such as "7"; interfaceIndex() looks
    // up names only and does not parse that back.
    return std::to_string(index);
}

AvahiIfIndex interfaceIndex(const std::string& name) {
    if (name.empty()) {
        return AVAHI_IF_UNSPEC;
    }
    const unsigned index = if_nametoindex(name.c_str());
    // An unknown name gives the same index as an empty one, meaning no particular interface.
    return index == 0 ? AVAHI_IF_UNSPEC : static_cast<AvahiIfIndex>(index);
}

std::string errorText(AvahiClient* client) {
    return errorText(avahi_client_errno(client));
}

std::string errorText(int error) {
    return avahi_strerror(error);
}

std::string fitServiceName(const std::string& name) {
    constexpr std::size_t labelBytes = 63;
    if (name.size() <= labelBytes) {
        return name;
    }
    // name[end] is the first byte dropped. With 62 ASCII bytes and then a two-byte character,
    // name[63] is a continuation byte, so end steps back to 62 and the whole character goes.
    std::size_t end = labelBytes;
    // Step back over continuation bytes (10xxxxxx) to the start of the sequence that would be cut.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

}  // namespace orvane::avahi
