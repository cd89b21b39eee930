// SPDX-License-Identifier: GPL-2.0-or-later
#include "meta_events.hpp"

#include <algorithm>
#include <array>

namespace {

struct MetaName {
    std::uint8_t type;
    std::string_view name;
};

constexpr MetaName named_types[] = {
    {0x00, "Sequence Number"},
    {0x01, "Text"},
    {0x02, "Copyright"},
    {0x03, "Track Name"},
    {0x04, "Instrument Name"},
    {0x05, "Lyrics"},
    {0x06, "Text Marker"},
    {0x07, "Cue point"},
    {0x20, "Channel Prefix"},
    {0x2F, "End of Track"},
    {0x51, "Tempo Change"},
    {0x54, "SMPTE offset"},
    {0x58, "Time Signature Change"},
    {0x59, "Key Signature Change"},
    {0x7F, "Sequencer Specific"},
};

// Filled with "Unknown" first, then overwritten by the named types. All 256 byte values have an
// entry, so meta_event_name can index without a range check.
constexpr std::array<std::string_view, 256> name_by_type = [] {
    std::array<std::string_view, 256> names{};
    names.fill("Unknown");
    for (const auto& named : named_types)
        names[named.type] = named.name;
    return names;
}();

void end_meta_line(ScanState& state, Console& console)
{
    console_text(console, "\n");
    console_end_message(console);
    // Back to STATUS, which also ends the loop in copy_meta_event.
    state.next = EventPart::STATUS;
}

// Shows the visible bytes of a text payload; a terminal sees them at once.
void show_text(Console& console, std::span<const std::uint8_t> payload)
{
    bool shown = false;
    for (std::uint8_t byte : payload) {
        if (byte >= 0x20 && byte <= 0x7F) {
            console_char(console, static_cast<char>(byte));
            shown = true;
        }
    }
    // A stretch with no visible byte puts nothing in the buffer, so no message is ended for it.
    if (shown)
        console_end_message(console);
}

} // namespace

std::string_view meta_event_name(std::uint8_t type) { return name_by_type[type]; }

bool is_text_meta(std::uint8_t type) { return type >= 0x01 && type <= 0x06; }

// Can stop and resume at any byte: `state` holds the part due next and the payload bytes left, so
// an event may be spread over several calls. Returns how many bytes of `rest` it used, which is
// fewer than all when the event ends first.
std::size_t copy_meta_event(ScanState& state, Console& console, ScanTrace* trace,
                            std::span<const std::uint8_t> rest)
{
    std::size_t at = 0;
    while (at < rest.size() && state.next != EventPart::STATUS) {
        switch (state.next) {
        case EventPart::META_TYPE:
            state.meta_type = rest[at++];
            console_text(console, "Meta Event: ");
            console_text(console, meta_event_name(state.meta_type));
            console_text(console, ", length ");
            console_end_message(console);
            state.next = EventPart::META_LENGTH;
            break;
        case EventPart::META_LENGTH:
            state.meta_left = rest[at++];
            // The 3 covers the status, type and length bytes: an event starting at 100 with length
            // 5 ends at 108. The caller must already have added this event to `metas`, since
            // back() needs an entry.
            if (trace)
                trace->metas.back().end = trace->metas.back().start + 3 + state.meta_left;
            console_number(console, state.meta_left);
            console_text(console, " -");
            console_end_message(console);
            // An empty payload is closed here, because the loop would otherwise wait for another
            // byte before ending the line.
            if (state.meta_left == 0)
                end_meta_line(state, console);
            else
                state.next = EventPart::META_PAYLOAD;
            break;
        case EventPart::META_PAYLOAD: {
            // Takes what this call has: with 10 left and 4 bytes at hand, it takes 4 and leaves 6
            // for the next call.
            std::size_t take = std::min<std::size_t>(state.meta_left, rest.size() - at);
            if (is_text_meta(state.meta_type))
                show_text(console, rest.subspan(at, take));
            at += take;
            state.meta_left = static_cast<std::uint8_t>(state.meta_left - take);
            if (state.meta_left == 0)
                end_meta_line(state, console);
            break;
        }
        // Neither part belongs to a meta event, so nothing is used up and the caller carries on
        // from `at`.
        case EventPart::STATUS:
        case EventPart::PROGRAM:
            return at;
        }
    }
    return at;
}

void report_exclusive(Console& console)
{
    console_text(console, exclusive_notice);
    console_end_message(console);
}
