#include <gtest/gtest.h>

#include <string>

#include "bench/campaign/campaign.h"

// Schedules the seeded fault campaign found breaking a promise, each shrunk to the fewest faults
// and plainest values that broke it, and judged as the campaign judges every run. A row is what
// `fault-campaign` prints for a broken promise; its devsim command line plays the same chip on a
// pseudo-terminal.
namespace {

using namespace campaign;

struct CampaignCase {
    const char* name;
    Schedule schedule;
};

const CampaignCase CASES[] = {
    // The chip answered the baud change and kept its rate: nothing was heard at the new one.
    {"finishes: field device, keeps old rate, no fault", {0, Start::field_device, Variant::keeps_old_rate, 1, {}}},
    // One digit of the MD5 taken before the first erase came over the line changed: the outside
    // read back differing from it, and the run failed as if the settings had been erased.
    {"right cause: field device, today's ROM; one answer flipped (--flip-answer md5:7:9)",
     {0, Start::field_device, Variant::today, 1, {{Kind::answer_flip, 2, 7, 9}}}},
    // One bit of a register's value flipped; as the campaign found it, the flash's id, whose size then
    // read as unknown, so that nothing was written.
    {"finishes: this set in place, today's ROM; one answer flipped (--flip-answer reg:20:19)",
     {0, Start::this_set, Variant::today, 1, {{Kind::answer_flip, 1, 20, 19}}}},
    // Every erase 2.2 s past its documented timeout: the chip was reset as silent while it erased,
    // and the erase started over until the run stopped making progress.
    {"finishes: all erased, today's ROM; slow erases (--slow-erase-every 1 --slow-erase-over 2164)",
     {0, Start::all_erased, Variant::today, 1, {{Kind::slow_erases, 1, 2164, 0}}}},
    // An independent campaign's find: the OTA data's BEGIN with a bit of its size flipped erases a
    // megabyte from 0x610000, through the measurement records, and the chip, busy erasing, stops
    // answering. With a chip that answers again, the read-back names the change; with one that
    // never does, the failure cannot read the flash back and says so, and the next press names it.
    {"outside named: field device, today's ROM; damaged BEGIN (--damage-begin-size 3:0x100000)",
     {0, Start::field_device, Variant::today, 1, {{Kind::begin_damage, 3, 1, 0x100000}}}},
    {"outside named: field device, today's ROM; damaged BEGIN (--damage-begin-size 3:0x100000); chip gone mute (--mute-after 76)",
     {0, Start::field_device, Variant::today, 1, {{Kind::begin_damage, 3, 1, 0x100000}, {Kind::mute_chip, 76, 0, 0}}}},
    // The MAC's low word read with one bit flipped, then the chip restarting behind a block: the
    // reconnection must know the chip as the same one, or the run stops short of a write it could
    // finish. The first reading is the chip-id run's; the second the write run's own first, the
    // one its reconnection is held against (the campaign's seed 1696, shrunk).
    {"finishes: field device, today's ROM; one answer flipped (--flip-answer reg@0x600B0844:1:0); restart behind a block "
     "(--restart-after-data 10)",
     {0, Start::field_device, Variant::today, 1, {{Kind::answer_flip, 3, 1, 0}, {Kind::restart, 10, 0, 0}}}},
    {"finishes: field device, today's ROM; one answer flipped (--flip-answer reg@0x600B0844:2:0); restart behind a block "
     "(--restart-after-data 1)",
     {1696, Start::field_device, Variant::today, 1, {{Kind::answer_flip, 3, 2, 0}, {Kind::restart, 1, 0, 0}}}},
    // The cable pulled for 20 ms just after the baud change, while the flash is being set up: the
    // run gives up as if the port had gone for good instead of waiting for it.
    {"finishes: field device, today's ROM; cable pulled and back (--drop-after 562 --return-after 20)",
     {958, Start::field_device, Variant::today, 1, {{Kind::cable_blip, 562, 20, 0}}}},
    // One digit of an answer flipped on the line: the MD5 of the flash outside the images, taken once
    // before the first erase, is believed over two later readings that agree with each other, and the
    // run reports the settings as changed.
    {"finishes: field device, today's ROM; noise on answers (--flip-reply-bit-every 63 --reply-noise-seed 306)",
     {1922, Start::field_device, Variant::today, 1, {{Kind::answer_noise, 63, 306, 0}}}},
    // Three one-off glitches inside the same 32 KiB that the chip holds in RAM: each recovery finds no
    // more of the images programmed, and the run stops as making no progress.
    {"finishes: field device, today's ROM; one lost answer (--lose-reply-to-data 37); restart behind a block "
     "(--restart-after-data 29); cable pulled and back (--drop-after 176234 --return-after 20)",
     {1047, Start::field_device, Variant::today, 1,
      {{Kind::lost_answer, 37, 0, 0}, {Kind::restart, 29, 0, 0}, {Kind::cable_blip, 176234, 20, 0}}}},
    {"finishes: older set in place, today's ROM; lost answers (--lose-data-reply-every 5); lost requests (--lose-data-every 21)",
     {2464, Start::older_set, Variant::today, 1, {{Kind::lost_answers, 5, 0, 0}, {Kind::lost_requests, 21, 0, 0}}}},
    // Every erase slow, and a restart at the first block: after the reconnection the slow BEGINs count
    // as recoveries that found nothing new in place, where before it they were waited for.
    {"finishes: field device, today's ROM; slow erases (--slow-erase-every 1 --slow-erase-over 100); restart behind a block "
     "(--restart-after-data 1)",
     {3969, Start::field_device, Variant::today, 1, {{Kind::slow_erases, 1, 100, 0}, {Kind::restart, 1, 0, 0}}}},
    // A chip that drops its stream at a SYNC, and an answer lost every fifth block: each new stream
    // starts from the same 32 KiB and loses its answer before the chip programs the next one.
    {"finishes: field device, drops stream at SYNC/MD5; lost answers (--lose-data-reply-every 5)",
     {2917, Start::field_device, Variant::forgets_stream, 1, {{Kind::lost_answers, 5, 0, 0}}}},
    // A chip that feeds a repeated block again, on a line that loses requests and flips answers: a
    // block's answer lost twice sent the run over to 1 KiB blocks though the chip had taken 6 KiB
    // ones, and a stream of 1 KiB blocks never got through a 32 KiB piece between two glitches.
    {"finishes: field device, feeds a repeated block; lost requests (--lose-data-every 21); noise on answers "
     "(--flip-reply-bit-every 23 --reply-noise-seed 67)",
     {1280, Start::field_device, Variant::feeds_repeat, 1, {{Kind::lost_requests, 21, 0, 0}, {Kind::answer_noise, 23, 67, 0}}}},
    // Two register answers flipped alike at the reconnection after a cable pulled in the first erase:
    // the run is refused after erasing, and its last words say nothing was written.
    {"refused untouched: field device, today's ROM; two answers flipped (--flip-answer reg:25:0 --flip-answer reg:26:0); "
     "cable pulled in an erase (--drop-during-first-erase --return-after 20)",
     {3228, Start::field_device, Variant::today, 1, {{Kind::answers_flipped_twice, 1, 25, 0}, {Kind::cable_in_erase, 0, 20, 0}}}},
};

TEST(CampaignCases, EveryPromiseHolds) {
    Campaign campaign;
    for (const CampaignCase& c : CASES) {
        SCOPED_TRACE(c.name);
        const Evaluation e = campaign.evaluate(c.schedule);
        std::string log;
        for (const std::string& line : e.run.log)
            log += line + "\n";
        log += e.run.final_text + "\n";
        if (e.next) {
            log += "--- the next press:\n";
            for (const std::string& line : e.next->log)
                log += line + "\n";
            log += e.next->final_text + "\n";
        }
        for (const Broken& broken : e.verdict.broken)
            ADD_FAILURE() << name_of(broken.promise) << ": " << broken.detail << "\n" << log;
        // A row whose fault never struck would hold its promise without testing it.
        for (const Fault& fault : c.schedule.faults) {
            if (fault.kind == Kind::answer_flip) {
                EXPECT_GE(e.run.struck.flipped_answers, 1u) << describe(fault) << " never struck\n" << log;
            }
            if (fault.kind == Kind::restart) {
                EXPECT_GE(e.run.struck.restarts, 1u) << describe(fault) << " never struck\n" << log;
            }
            if (fault.kind == Kind::slow_erases) {
                EXPECT_GE(e.run.struck.slow_erases, 1u) << describe(fault) << " never struck\n" << log;
            }
        }
    }
}

}  // namespace
