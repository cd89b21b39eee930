// SPDX-License-Identifier: GPL-2.0-or-later
#include "check_output.hpp"

#include "check_usage.hpp"
#include "console.hpp"
#include "failure_words.hpp"
#include "files.hpp"
#include "platform.hpp"

namespace {

// Report text gathers in this one console, while warnings, notes and failures go to standard
// error, each after the console is flushed so that the two keep their order. start_output gives
// the console its sink, so it comes before anything is said.
Console out;

void say_on_error(const std::string& words)
{
    console_flush(out);
    standard_error().put("kalven-check: " + words + "\n");
}

} // namespace

void start_output()
{
    out.sink = &standard_output();
    out.used = 0;
    out.flush_each_message = stdout_is_terminal();
}

void say(std::string_view text)
{
    console_text(out, text);
    console_end_message(out);
}

void flush_output() { console_flush(out); }

void warn(const std::string& words) { say_on_error("warning: " + words); }

void note(const std::string& words) { say_on_error(words); }

CheckStatus complain(const Failure& failure)
{
    // One table entry decides both whether the usage follows and which status a caller can return
    // directly.
    const FailureEntry& entry = failure_entry(failure.kind);
    say_on_error(failure_words(failure));
    if (entry.shows_usage) {
        standard_error().put(usage_text);
        standard_error().put(try_help_text);
    }
    return entry.status;
}

CheckStatus stopped_status()
{
    switch (stop_signal()) {
    case StopSignal::HANGUP:
        return CheckStatus::HANGUP;
    case StopSignal::TERMINATE:
        return CheckStatus::TERMINATED;
    // With no signal recorded the status is still INTERRUPTED, the same as for an interrupt.
    case StopSignal::NONE:
    case StopSignal::INTERRUPT:
        break;
    }
    return CheckStatus::INTERRUPTED;
}
