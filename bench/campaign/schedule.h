#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One update's circumstances as a seed draws them: the flash the chip starts with, how its ROM
// behaves where no document says, and up to three faults. A schedule is plain data, so that a
// broken promise can be replayed, shrunk and written out as the devsim options that make it.
namespace campaign {

enum class Start { field_device, full_of_data, all_erased, this_set, older_set, half_written };

// The published ROM as devsim plays it, each assumption the flasher's recoveries make of it broken on
// its own (programs_each_block: a chip that writes every block before answering, so that no block is
// ever held in RAM when a restart comes), and a chip slower than the usual pace at erasing or hashing.
enum class Variant { today, programs_each_block, forgets_stream, keeps_old_rate, feeds_repeat, slow_erase, slow_md5 };

enum class Kind {
    // Glitches: an update meets them on an ordinary bench and must ride them out.
    request_noise,     // every a-th data block damaged on its way to the chip
    answer_noise,      // one bit of every a-th answer flipped on the line (b picks the bits)
    lost_answers,      // every a-th data block carried out, its answer lost
    lost_answer,       // the answer to data frame a lost
    lost_requests,     // every a-th data block never reaches the chip
    chatter,           // the device's own text before every a-th answer
    slow_erases,       // every a-th BEGIN erases b ms past its documented timeout
    cable_blip,        // the cable pulled after a host bytes, back after b ms
    cable_in_erase,    // the cable pulled during the first erase, back after b ms
    restart,           // the chip browns out after data frame a
    answer_flip,       // one bit of one answer flipped: a = what (0 security, 1 any register, 2 MD5, 3 the MAC's low
                       // eFuse word alone), b = which answer of that kind, c = bit
    security_refused,  // the first a GET_SECURITY_INFO requests arrive damaged
    boot_noise,        // stray bytes after the boot text
    bit_programmed_wrong,  // one programmed bit flips, once
    // Faults after which a run may fail, but only as the promise allows.
    cable_gone,        // the cable pulled after a host bytes, never back
    back_as_other_chip,  // pulled after a host bytes, back after b ms with an ESP32-C3 behind it
    back_encrypted,    // pulled after a host bytes, back after b ms with flash encryption burnt on
    mute_chip,         // the chip answers nothing after a requests
    begin_damage,      // BEGIN number a arrives with its offset (b = 0) or size (b = 1) XORed with c
    host_byte_damage,  // host byte a arrives altered
    answers_flipped_twice,  // two answers of one kind (a as answer_flip) flipped: b, b + 1, bit c
    worn_flash,        // a programmed bit flips in every write
    // Chips that must be refused before anything is erased, and a chip that never answers.
    secure_boot,
    crypt_count,       // the flash-crypt count a (encryption on when it has an odd number of bits)
    foreign_chip,      // another chip id, a
    revision,          // chip revision a.b
    security_unknown,  // every GET_SECURITY_INFO arrives damaged
    silent_chip,
};

inline constexpr int KIND_COUNT = static_cast<int>(Kind::silent_chip) + 1;

struct Fault {
    Kind kind = Kind::request_noise;
    std::uint64_t a = 0, b = 0, c = 0;

    friend bool operator==(const Fault&, const Fault&) = default;
};

struct Schedule {
    std::uint64_t seed = 0;
    Start start = Start::field_device;
    Variant variant = Variant::today;
    int slowness = 1;  // how many times the usual pace a slow erase or MD5 takes
    std::vector<Fault> faults;

    friend bool operator==(const Schedule&, const Schedule&) = default;
};

// The same schedule for the same seed, on every machine.
Schedule draw(std::uint64_t seed);

// A glitch leaves the update able to finish; a run whose faults are all glitches must.
bool is_glitch(Kind kind);
bool glitches_only(const Schedule& schedule);

const char* name_of(Kind kind);
// The kind's name in the code, for a table row.
const char* code_of(Kind kind);
const char* name_of(Start start);
const char* name_of(Variant variant);
// One line: the start, the variant and each fault with its values.
std::string describe(const Schedule& schedule);
std::string describe(const Fault& fault);

// The devsim options that make the chip of this schedule, pace included, as the devsim program
// takes them on its command line and parse_server_options reads them (the start is not among
// them: see start_option).
std::vector<std::string> devsim_options(const Schedule& schedule);
// How the devsim program is told the starting flash: --field-flash, or --flash FILE for a file the
// campaign writes with --write-start.
std::string start_option(Start start);

}  // namespace campaign
