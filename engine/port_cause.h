#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one Korean log line for why a flasher run lost its port or never got it, why the chip refused
// the write (locked by its eFuses, its locks unreadable, its answers about itself in disagreement, or
// images built for another device), or that the flash outside the images changed (and where), read
// from the last line of the run's report, where the flasher puts the error that ended it. None when
// that line names no such cause. `driver` ("wch.cn 3.8.2023.2") names the port's driver where it is
// known.
std::optional<std::string> port_cause_line(std::string_view report, std::string_view driver = {});

// Whether a log line is one of those: the window puts its own in place of it when the PC slept.
bool is_port_cause_line(std::string_view line);

// The line of port_cause_line when that cause is a refusal (a chip locked by its eFuses, images for
// another device, a damaged image, a chip whose answers about itself did not agree), none otherwise.
// A refusal stops the write before anything is erased, and its line says what to do, so this line is
// the whole failure to show.
std::optional<std::string> refusal_line(std::string_view report);

// Korean lines for what a run could not check or found an earlier run changed: a failure after the
// run's first erase and before it read the flash back (and, where it kept a record, that the next
// run on this PC checks it), and a
// change outside the images made during such an earlier run, with where, that this run found
// before it changed anything. None where the report says neither.
std::optional<std::string> unchecked_line(std::string_view report);
std::optional<std::string> earlier_change_line(std::string_view report);
