// SPDX-License-Identifier: GPL-2.0-or-later
#include "check.hpp"

#include "midi_bytes.hpp"
#include "structure_parse.hpp"

#include "console.hpp"
#include "scanner.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// The source in memory, as the pass reads a file.
struct MemoryBytes final : ByteSource {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
    explicit MemoryBytes(std::span<const std::uint8_t> b) : bytes(b) {}
    std::ptrdiff_t read(std::span<std::uint8_t> block) override
    {
        // `at` never passes the end of `bytes`, so the subtraction cannot wrap. At the end `take`
        // is 0, which is how a ByteSource reports the end of input.
        std::size_t take = std::min(block.size(), bytes.size() - at);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), take, block.begin());
        at += take;
        return static_cast<std::ptrdiff_t>(take);
    }
};

// One byte of a copy that differs from the source: where it is, and what the copy holds there. It
// serves both for the pass's copy and for a copy being verified.
struct Edit {
    std::uint64_t offset;
    std::uint8_t value;
};

// Keeps only where the pass's copy differs from its source, so that the
// copy itself is never held.
struct DifferenceSink final : ByteSink {
    std::span<const std::uint8_t> source;
    // Offset of the next byte to be written. After the pass it is the length of the whole copy,
    // which predict() reads as such.
    std::uint64_t at = 0;
    std::vector<Edit> edits;
    explicit DifferenceSink(std::span<const std::uint8_t> s) : source(s) {}
    bool write(std::span<const std::uint8_t> bytes) override
    {
        // Most of a copy is its source: whole pieces are compared at once,
        // and only a piece that differs byte by byte.
        constexpr std::size_t piece = 64;
        // Each write is compared with the source at the same offsets, so the writes together must
        // not be longer than the source.
        const std::uint8_t* original = source.data() + at;
        for (std::size_t from = 0; from < bytes.size(); from += piece) {
            std::size_t length = std::min(piece, bytes.size() - from);
            if (std::memcmp(bytes.data() + from, original + from, length) == 0)
                continue;
            // Writes follow one another, so the edits come out in ascending offset order. The
            // binary search in copy_byte() and the merge in collect_copy_differences() both rely
            // on that.
            for (std::size_t i = from; i < from + length; ++i)
                if (bytes[i] != original[i])
                    edits.push_back({at + i, bytes[i]});
        }
        at += bytes.size();
        return true;
    }
};

// The pass needs somewhere to send its messages; here they are dropped, so a check prints nothing.
struct Silence final : ConsoleSink {
    void put(std::string_view) override {}
};

// What one run of the pass leaves behind. `edits` is in ascending offset order, and `trace` tells
// which bytes the pass took for program numbers and for meta events.
struct Prediction {
    std::vector<Edit> edits;
    ScanTrace trace;
    std::uint64_t written = 0;
    bool refused = false;
};

// Runs the pass with memory at both ends: the sink records differences as they are written, and
// the trace records what the pass took each byte for.
Prediction predict(std::span<const std::uint8_t> source, const PatchTable& patch_table)
{
    Silence silence;
    // Its 64 KiB buffer is left unset, as make_unique_for_overwrite would
    // leave it; emscripten's C++ library lacks that one.
    std::unique_ptr<Console> console(new Console);
    // A plain `new` gives members without initialisers no value, so these must be set before the
    // pass writes its first message.
    console->sink = &silence;
    console->used = 0;
    console->flush_each_message = false;
    MemoryBytes from(source);
    DifferenceSink to(source);
    Prediction prediction;
    ConvertResult result = convert_stream(from, to, patch_table, "", *console, &prediction.trace);
    // Moving the edits out leaves `to.at` as it was, so it can still be read on the next line.
    prediction.edits = std::move(to.edits);
    prediction.written = to.at;
    // Only BAD_FORMAT counts as a refusal; any other status leaves the flag false.
    prediction.refused = result.status == ExitStatus::BAD_FORMAT;
    return prediction;
}

// Collects the spans that hold the offsets asked about: a visitor that
// watches for them, so that the parse hands it those spans alone.
class Finder {
public:
    static constexpr RoleSet roles = 0;
    static constexpr RoleSet watched_roles = all_roles;

    // `wanted` must be sorted, free of duplicates and outlive the finder, which keeps only a
    // reference. Each offset is found at most once, so the reserved room is enough.
    explicit Finder(const std::vector<std::uint64_t>& wanted) : wanted(wanted)
    {
        found.reserve(wanted.size());
        advance();
    }

    void span(const Span& span) { watched(span); }
    void event(const TrackEvent&) {}
    std::uint64_t watch() const { return next_offset; }
    // Gives the span to every wanted offset below its end. With 10, 11 and 20 wanted, a span at 10
    // of length 2 ends before 12: it takes 10 and 11, and the watch moves on to 20. Only the end
    // is tested, so spans must come in file order and without gaps, or an offset in a gap would go
    // to the span after it.
    [[gnu::noinline]] void watched(const Span& span)
    {
        while (next < wanted.size() && wanted[next] < span.offset + span.length)
            found.emplace_back(wanted[next++], span);
        advance();
    }

    std::vector<std::pair<std::uint64_t, Span>> found;

private:
    const std::vector<std::uint64_t>& wanted;
    std::size_t next = 0;
    std::uint64_t next_offset = 0; // wanted[next], or past every file

    // Must follow every move of `next`, or watch() would go on naming an offset already found.
    void advance() { next_offset = next < wanted.size() ? wanted[next] : UINT64_MAX; }
};

// The effect a changed byte has by its role alone. PROGRAM counts as DATA here; classify() turns
// it into MAPPED when the new value is the intended one.
Effect effect_of(Role role)
{
    // Without a default label a compiler can warn about a role left out. At run time such a role
    // would count as STRUCTURE, the gravest effect.
    switch (role) {
    case Role::PROGRAM:
    case Role::CHANNEL_DATA:
    case Role::META_DATA:
    case Role::SYSEX_DATA:
    case Role::CHUNK_DATA:
    case Role::PAD:
    case Role::TRAILING:
        return Effect::DATA;
    case Role::DELTA_TIME:
    case Role::XMI_INTERVAL:
    case Role::XMI_DURATION:
        return Effect::TIMING;
    case Role::CHUNK_LENGTH:
    case Role::CHUNK_TAG:
    case Role::FORM_TYPE:
    case Role::STATUS:
    case Role::META_TYPE:
    case Role::META_LENGTH:
    case Role::SYSEX_LENGTH:
    case Role::HEADER:
    case Role::UNPARSED:
        break;
    }
    return Effect::STRUCTURE;
}

// The value of a timing span read from `bytes`, or nothing when its bytes no
// longer make one number of that length.
template <typename ByteAt>
std::optional<std::int64_t> timing_value(const Span& span, ByteAt byte_at)
{
    // An XMI interval is the sum of its bytes, each below 0x80: 7F 7F 05 is 127 + 127 + 5 = 259. A
    // byte of 0x80 or more is no part of an interval, so the span no longer holds one number.
    if (span.role == Role::XMI_INTERVAL) {
        std::int64_t value = 0;
        for (std::uint64_t i = 0; i < span.length; ++i) {
            std::uint8_t byte = byte_at(span.offset + i);
            if (byte >= 0x80)
                return std::nullopt;
            value += byte;
        }
        return value;
    }
    std::array<std::uint8_t, longest_quantity> number{};
    // Keeps the copy below inside the array; a span longer than the longest quantity cannot be one
    // number anyway.
    if (span.length > number.size())
        return std::nullopt;
    for (std::uint64_t i = 0; i < span.length; ++i)
        number[i] = byte_at(span.offset + i);
    Quantity quantity = read_quantity(number, 0, span.length);
    // The quantity must fill the span exactly. 81 00 is 128 in two bytes; changed to 01 00 it ends
    // after the first byte, so its length is 1 instead of 2 and there is no value to compare.
    if (quantity.problem != MidiProblem::NONE || quantity.length != span.length)
        return std::nullopt;
    return quantity.value;
}

// Does one check from start to end. It keeps views of and references to its arguments, which must
// outlive it, and run() moves the result out, so each Checker is good for a single run.
class Checker {
public:
    Checker(std::span<const std::uint8_t> source, const PatchTable& table,
            std::optional<std::span<const std::uint8_t>> copy, const CheckOptions& options)
        : source(source), table(table), copy(copy), options(options) {}

    // The order of the steps matters: the differences must be known before the parse can look for
    // them, the mappings need the finished device report, classify() needs the mappings, and
    // weigh() reads what classify() and find_missed() have listed.
    CheckResult run()
    {
        prediction = predict(source, table);
        result.source_length = source.size();
        result.kalven_length = prediction.written;
        result.kalven_refuses = prediction.refused;
        if (copy) {
            result.verified = true;
            result.copy_length = copy->size();
            collect_copy_differences();
        } else {
            // With no copy to verify, the pass's own edits are what gets classified.
            changed = prediction.edits;
        }

        // Offsets the pass took for program numbers are looked up along with the changed ones, so
        // that bytes it took but left alone are reported too.
        std::vector<std::uint64_t> wanted;
        wanted.reserve(changed.size() + prediction.trace.programs.size());
        for (const Edit& edit : changed)
            wanted.push_back(edit.offset);
        wanted.insert(wanted.end(), prediction.trace.programs.begin(), prediction.trace.programs.end());
        std::sort(wanted.begin(), wanted.end());
        // A byte both taken and changed is in both lists and would be classified twice. Changes at
        // 40 and 90 with bytes taken at 40 and 60 give 40, 60, 90.
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());

        Finder finder(wanted);
        DeviceMessageCollector collector(source);
        // One parse feeds both visitors, so a large file is walked only once.
        BothVisitors<Finder, DeviceMessageCollector> both{finder, collector};
        result.structure = parse_events(source, both);
        result.devices = collector.finish(result.structure, options.sounds);
        result.follows_setup = options.follow_setup;
        result.programs = programs().size();
        // Entry k belongs to program change k. mapping_at() counts on that, so the list of
        // programs must not change from here on.
        mappings.reserve(programs().size());
        for (const ProgramEvent& event : programs())
            mappings.push_back(mapping_of(event));

        // Room for exactly what is found, which in a large file is much.
        std::size_t differ = static_cast<std::size_t>(std::count_if(
            finder.found.begin(), finder.found.end(),
            [&](const auto& found) { return source[found.first] != copy_byte(found.first); }));
        // The count uses the same test as classify(), which sends differing bytes to `changes` and
        // equal ones to `taken`.
        result.changes.reserve(differ);
        result.taken.reserve(finder.found.size() - differ);
        // No span starts at this offset, so the first timing change is never mistaken for a
        // further byte of a number already seen.
        std::uint64_t last_timing_span = UINT64_MAX;
        for (const auto& [offset, span] : finder.found)
            classify(offset, span, last_timing_span);
        find_missed();
        weigh();
        // A member is not moved on return by itself; without std::move the whole result would be
        // copied.
        return std::move(result);
    }

private:
    std::span<const std::uint8_t> source;
    const PatchTable& table;
    std::optional<std::span<const std::uint8_t>> copy;
    const CheckOptions& options;
    Prediction prediction;
    std::vector<Edit> changed; // the differences classified, in offset order
    // Every real program change, in the order of the file.
    const std::vector<ProgramEvent>& programs() const { return result.devices.programs; }
    // What the exact copy gives each of programs(), and why.
    struct Mapping {
        std::uint8_t intended = 0;
        std::optional<ProgramDecision> set_up;
    };
    std::vector<Mapping> mappings;
    CheckResult result;

    // The byte of the copy being classified.
    std::uint8_t copy_byte(std::uint64_t offset) const
    {
        // Beyond the end of a shorter copy the source's byte is given, so a missing tail does not
        // look like changed bytes. weigh() judges the difference in length on its own.
        if (copy)
            return offset < copy->size() ? (*copy)[offset] : source[offset];
        // The search needs `changed` in offset order; an offset without an edit has the source's
        // byte.
        auto edit = std::lower_bound(changed.begin(), changed.end(), offset,
                                     [](const Edit& e, std::uint64_t o) { return e.offset < o; });
        return edit != changed.end() && edit->offset == offset ? edit->value : source[offset];
    }

    // True when the pass took the byte at this offset for a program number, whether or not it
    // changed it. The search needs the trace's offsets in ascending order.
    bool taken(std::uint64_t offset) const
    {
        return std::binary_search(prediction.trace.programs.begin(), prediction.trace.programs.end(), offset);
    }

    // Null when no real program change has its number at this offset. Otherwise the pointer leads
    // into programs() itself, as mapping_at() requires.
    const ProgramEvent* program_at(std::uint64_t offset) const
    {
        auto event = std::lower_bound(programs().begin(), programs().end(), offset,
                                      [](const ProgramEvent& e, std::uint64_t o) { return e.offset < o; });
        return event != programs().end() && event->offset == offset ? &*event : nullptr;
    }

    // Fills `changed` from the part both files have, then walks it side by side with the predicted
    // edits, both in offset order, counting the bytes where the copy is not KALVEN's.
    void collect_copy_differences()
    {
        std::uint64_t common = std::min<std::uint64_t>(source.size(), copy->size());
        for (std::uint64_t i = 0; i < common; ++i)
            if (source[i] != (*copy)[i])
                changed.push_back({i, (*copy)[i]});
        // The copy is KALVEN's when it is as long as KALVEN's and differs
        // from the source exactly where KALVEN's does, in the same way.
        std::uint64_t compared = std::min<std::uint64_t>(copy->size(), prediction.written);
        // Say the copy has 5 at offset 10 and 7 at 20, and the prediction 5 at 10, 3 at 15 and 8
        // at 20. Offset 10 agrees, 15 is a predicted edit the copy lacks, and 20 has another
        // value: two mismatches.
        std::uint64_t mismatches = 0;
        std::size_t next = 0;
        for (const Edit& edit : changed) {
            // Edits from here on lie outside the compared part, where the difference in length
            // already counts each byte once.
            if (edit.offset >= compared)
                break;
            while (next < prediction.edits.size() && prediction.edits[next].offset < edit.offset) {
                ++mismatches;
                ++next;
            }
            if (next < prediction.edits.size() && prediction.edits[next].offset == edit.offset) {
                mismatches += prediction.edits[next].value != edit.value;
                ++next;
            } else {
                ++mismatches;
            }
        }
        // Predicted edits after the copy's last one are changes the copy does not have.
        for (; next < prediction.edits.size() && prediction.edits[next].offset < compared; ++next)
            ++mismatches;
        std::uint64_t longer = std::max<std::uint64_t>(prediction.written, copy->size());
        // Each byte that only one of the two copies has counts as a difference. If KALVEN wrote 4
        // bytes and the copy has 1000, this adds 996.
        result.differs_from_kalven = mismatches + (longer - compared);
        result.same_as_kalven = result.differs_from_kalven == 0;
    }

    // Sorts one found offset into `taken` when the byte is unchanged and into `changes` when it is
    // not. An unchanged byte gets here only because the pass took it for a program number.
    void classify(std::uint64_t offset, const Span& span, std::uint64_t& last_timing_span)
    {
        std::uint8_t from = source[offset];
        std::uint8_t to = copy_byte(offset);
        if (from == to) {
            const ProgramEvent* event = span.role == Role::PROGRAM ? program_at(offset) : nullptr;
            TakenByte taken;
            taken.offset = offset;
            taken.role = span.role;
            taken.value = from;
            taken.channel = event ? event->channel : std::uint8_t{0};
            taken.track = span.track;
            taken.tick = span.tick;
            // Without a real program change the default effect MAPPED stays: the byte is as it
            // was, so nothing is counted against the file.
            if (event) {
                const Mapping& mapping = mapping_at(*event);
                taken.intended = mapping.intended;
                // An unchanged number is right only if the map wants that same number. A program 5
                // that should become 12 and stays 5 is DATA.
                taken.effect = to == taken.intended ? Effect::MAPPED : Effect::DATA;
                taken.set_up = mapping.set_up;
            }
            result.taken.push_back(std::move(taken));
            return;
        }
        ByteChange change;
        change.offset = offset;
        change.role = span.role;
        change.from = from;
        change.to = to;
        change.track = span.track;
        change.tick = span.tick;
        change.effect = effect_of(span.role);
        // A program byte with no real program change behind it keeps the DATA that effect_of()
        // gave it.
        if (span.role == Role::PROGRAM) {
            if (const ProgramEvent* event = program_at(offset)) {
                const Mapping& mapping = mapping_at(*event);
                change.channel = event->channel;
                change.intended = mapping.intended;
                change.effect = to == change.intended ? Effect::MAPPED : Effect::DATA;
                change.set_up = mapping.set_up;
            }
        } else if (change.effect == Effect::TIMING) {
            time_change(change, span, last_timing_span);
        }
        result.changes.push_back(change);
    }

    // Compares the whole number before and after, whichever of its bytes is at hand, and raises
    // the effect to STRUCTURE when either reading fails.
    void time_change(ByteChange& change, const Span& span, std::uint64_t& last_timing_span)
    {
        std::optional<std::int64_t> before = timing_value(span, [&](std::uint64_t o) { return source[o]; });
        std::optional<std::int64_t> after = timing_value(span, [&](std::uint64_t o) { return copy_byte(o); });
        if (!before || !after) {
            // The number now ends elsewhere, and so does everything after it.
            change.effect = Effect::STRUCTURE;
            return;
        }
        // Offsets come in order, so the bytes of one number follow each other. If 81 48 (200)
        // becomes 82 00 (256), the first byte carries the shift of 56 and the second keeps 0, so
        // weigh() does not add it twice.
        if (last_timing_span == span.offset)
            return; // the first changed byte of this number carries its shift
        last_timing_span = span.offset;
        const Structure& structure = result.structure;
        // Negative when the number shrinks, which moves the later events forward.
        change.shift_ticks = *after - *before;
        const TrackSummary* track =
            span.track >= 0 && static_cast<std::size_t>(span.track) < structure.tracks.size()
                ? &structure.tracks[static_cast<std::size_t>(span.track)]
                : nullptr;
        // Taken as the difference of two points in time, so a tempo change lying between the two
        // ticks is counted in.
        change.shift_seconds =
            seconds_at(structure, span.tick + change.shift_ticks) - seconds_at(structure, span.tick);
        if (!track)
            return;
        change.events_in_track = track->events;
        // A delta time leads to the event at span.tick, and that event and
        // every later one of the track move; a note's length moves nothing.
        if (span.role != Role::XMI_DURATION) {
            // With 100 events in the track and this one numbered 40, 60 move. The test keeps the
            // unsigned subtraction from wrapping.
            change.events_moved = track->events > span.event ? track->events - span.event : 0;
            change.seconds_moved = seconds_at(structure, track->end_tick) - seconds_at(structure, span.tick);
        }
    }

    // The set-up is asked once a program change: it decides both the byte
    // and what the report tells of it.
    Mapping mapping_of(const ProgramEvent& event) const
    {
        if (!options.follow_setup)
            return {table[event.program], std::nullopt};
        // Needs the complete set-up, so this must not be called before the collector has finished.
        ProgramDecision decision = decide(result.devices.setup, event);
        // The program is worked out first, because `decision` may be moved from below.
        Mapping mapping{mapped_program(table, decision), std::nullopt};
        // Told where it is the file's own doing: a patch it re-pointed, or
        // one pointed at a timbre that has no factory line.
        if (decision.set_up_by && decision.decided != Decided::RHYTHM_PART)
            mapping.set_up = std::move(decision);
        return mapping;
    }

    // Finds the entry by the event's place in memory, so `event` must be a reference to an element
    // of programs(), never to a copy.
    const Mapping& mapping_at(const ProgramEvent& event) const
    {
        return mappings[static_cast<std::size_t>(&event - programs().data())];
    }

    // Gives the first reason that holds, so the order of the tests decides what is reported when
    // several apply. Meant for events whose number the pass did not take.
    MissReason why_missed(const ProgramEvent& event) const
    {
        if (event.running_status)
            return MissReason::RUNNING_STATUS;
        const ScanTrace& trace = prediction.trace;
        if (event.status_offset < trace.events_start)
            return MissReason::BEFORE_TRACK_TAG;
        // Steps back from the first meta event starting after the program number to the last one
        // starting at or before it. With that one at 200 to 220, a status byte at 219 and its
        // number at 220 still count as inside, because the status byte was swallowed. The metas
        // must be in order of their start.
        auto meta = std::upper_bound(trace.metas.begin(), trace.metas.end(), event.offset,
                                     [](std::uint64_t o, const TakenMeta& m) { return o < m.start; });
        if (meta != trace.metas.begin() && std::prev(meta)->end > event.status_offset)
            return MissReason::INSIDE_META;
        if (taken(event.status_offset))
            return MissReason::STATUS_TAKEN_AS_PROGRAM;
        // The pass examined the status byte and still did not take the
        // program number: only a meta event reaching over both can do that.
        return MissReason::INSIDE_META;
    }

    // Counts the program changes that come out right and lists those that were passed over,
    // whether by the pass or by the copy being verified.
    void find_missed()
    {
        for (const ProgramEvent& event : programs()) {
            std::uint8_t out = copy_byte(event.offset);
            const Mapping& mapping = mapping_at(event);
            std::uint8_t intended = mapping.intended;
            // In a prediction, a number the pass never took does not count as mapped even if the
            // map would keep it. In a copy only the outcome matters, however it came about.
            if (out == intended && (taken(event.offset) || copy))
                ++result.programs_mapped;
            // The reason given here only fills the place; both branches below set the real one
            // before the entry is stored.
            MissedProgram missed{event.offset,     event.channel, event.program,
                                 MissReason::RUNNING_STATUS, event.track, event.tick,
                                 intended != event.program, intended, mapping.set_up};
            if (!taken(event.offset)) {
                missed.why = why_missed(event);
                // A copy may have changed a number the pass would miss; such a change is not a
                // miss and is judged among the changes.
                if (!copy || out == event.program)
                    result.missed.push_back(missed);
            } else if (copy && out == event.program && intended != event.program) {
                missed.why = MissReason::LEFT_IN_COPY;
                result.missed.push_back(missed);
            }
        }
    }

    // Counts the effects and settles the verdict, which can only get worse: `worse` takes the
    // larger of two enumerators, so Verdict must stay ordered from best to worst.
    void weigh()
    {
        Verdict verdict = Verdict::EXACT;
        auto worse = [&](Verdict v) { verdict = std::max(verdict, v); };
        // Drift adds up along a track; a note's length stands alone.
        std::vector<double> drift(result.structure.tracks.size() + 1, 0.0);
        for (const ByteChange& change : result.changes) {
            switch (change.effect) {
            case Effect::MAPPED:
                break;
            case Effect::DATA:
                ++result.data_changes;
                worse(Verdict::DATA);
                break;
            case Effect::TIMING: {
                ++result.timing_changes;
                worse(Verdict::TIMING);
                double shift = std::fabs(change.shift_seconds);
                // Shifts of 0.5 s and then -0.2 s leave the track 0.5 s and then 0.3 s off, so 0.5
                // is the largest. The running total relies on the changes being in file order.
                if (change.role != Role::XMI_DURATION && change.track >= 0) {
                    double& total = drift[static_cast<std::size_t>(change.track)];
                    total += change.shift_seconds;
                    shift = std::fabs(total);
                }
                result.largest_shift_seconds = std::max(result.largest_shift_seconds, shift);
                break;
            }
            case Effect::STRUCTURE:
                ++result.structure_changes;
                worse(Verdict::STRUCTURE);
                break;
            }
        }
        // An unchanged byte can be wrong as well, where the map calls for another program; it
        // counts like a changed one.
        for (const TakenByte& taken : result.taken) {
            if (taken.effect == Effect::DATA) {
                ++result.data_changes;
                worse(Verdict::DATA);
            }
        }
        // A missed program change that the map would leave alone does no harm to the verdict.
        for (const MissedProgram& missed : result.missed)
            if (missed.map_changes_it)
                worse(Verdict::DATA);
        // What cannot be read cannot be vouched for.
        if (!result.structure.complete())
            worse(Verdict::STRUCTURE);
        // Bytes added or cut off never show up among the changes, so the length is tested by
        // itself.
        if (result.verified && result.copy_length != result.source_length)
            worse(Verdict::STRUCTURE);
        // Nothing at all could be read when even the first chunk's header
        // is broken.
        const auto& irregular = result.structure.irregularities;
        // The first chunk's tag and length take bytes 0 to 7. This comes last, so it overrides any
        // milder verdict found above.
        if (result.structure.format == MusicFormat::NONE || (!irregular.empty() && irregular.front().offset <= 8))
            verdict = Verdict::UNREADABLE;
        result.verdict = verdict;
    }
};

} // namespace

// The enumerator's value is the index, so the names must stay in the order of Verdict. The views
// point at string literals and remain valid after the call.
std::string_view verdict_name(Verdict verdict)
{
    constexpr std::string_view names[] = {"exact", "data", "timing", "structure", "unreadable"};
    return names[static_cast<std::size_t>(verdict)];
}

// Indexed by the enumerator's value: a new Effect needs its name at the same place here.
std::string_view effect_name(Effect effect)
{
    constexpr std::string_view names[] = {"mapped", "data", "timing", "structure"};
    return names[static_cast<std::size_t>(effect)];
}

// The order must match MissReason, and so must that of miss_text(), or a code and its explanation
// would speak of different reasons.
std::string_view miss_code(MissReason reason)
{
    constexpr std::string_view codes[] = {"running-status", "inside-meta", "before-track-tag",
                                          "status-taken-as-program", "left-in-copy"};
    return codes[static_cast<std::size_t>(reason)];
}

// The same reasons in words for a reader, indexed in the same way as the codes.
std::string_view miss_text(MissReason reason)
{
    constexpr std::string_view texts[] = {
        "running status: it has no status byte of its own",
        "inside what the pass took for a meta event",
        "before the first track tag, where the pass maps nothing",
        "the pass took its status byte for a program number",
        "this copy leaves it as it was",
    };
    return texts[static_cast<std::size_t>(reason)];
}

// The temporary Checker only refers to the arguments. They, a defaulted `options` among them, live
// until the call is over, which is as long as it needs them.
CheckResult check_conversion(std::span<const std::uint8_t> source, const PatchTable& patch_table,
                             std::optional<std::span<const std::uint8_t>> copy, const CheckOptions& options)
{
    return Checker(source, patch_table, copy, options).run();
}
