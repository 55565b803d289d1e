/*
 * Follows a port failure from its error number to the Korean line shown for it.
 * classify_port_error turns phase, code and listing into a cause and an English text; that text is
 * placed in a report as the flasher would print it, and port_cause_line picks the Korean line from
 * the report's wording. is_port_cause_line recognises such lines again. The job tests then run
 * run_update_job on scripted steps and check which messages reach the queue and in what order. The
 * phrases in phrases.h tie the two ends together, so rewording one changes what the job can
 * recognise.
 */
#include <gtest/gtest.h>

#include "engine/port_cause.h"
#include "engine/update_job.h"
#include "flasher/include/phrases.h"
#include "flasher/transport/port_error.h"
#include "tests/support/job_messages.h"
#include "tests/support/scripted_flasher.h"

// From a Win32 error to the line the technician reads: the transport's classifier, the phrase its
// report carries, and the job's one Korean line for it.
namespace {

using flasher::PortCause;
using flasher::PortListing;
using flasher::PortPhase;

// The expected lines are written out in full here, so a change to the wording shown to the
// technician has to be made in this file as well.
const std::string kInUse = "다른 프로그램이 포트를 쓰고 있습니다. 시리얼 모니터나 다른 업데이터 창을 닫고 다시 해 보세요.";
const std::string kNoSuchPort = "고른 포트가 PC 에 없습니다. USB 를 다시 꽂고, 목록에서 기기 포트를 확인하세요.";
const std::string kDriverRefused =
    "포트 드라이버가 통신 설정을 받아들이지 않았습니다. [CH340 드라이버 설치] 로 드라이버를 다시 설치해 보세요.";
const std::string kGone = "기기와의 연결이 끊겼습니다. USB 케이블이 빠지지 않았는지 확인하고 다시 꽂아 주세요.";
const std::string kLineError = "통신 중 신호 오류가 거듭 났습니다. 더 짧은 케이블이나 PC 의 다른 USB 포트로 해 보세요.";
const std::string kOther = "포트에서 Windows 오류가 났습니다. 바로 위 줄의 내용을 지원 담당자에게 알려 주세요.";

// One row gives the classifier's three inputs and the results at both stages: cause and text from
// the transport, line from the job.
struct ErrorCase {
    PortPhase phase;
    std::uint32_t code;
    PortListing listing;  // whether the serial map still lists the port when it fails
    PortCause cause;
    std::string text;
    std::string line;
};

class Classifier : public testing::TestWithParam<ErrorCase> {};

TEST_P(Classifier, NamesTheCauseInTheReportAndTheJobSaysItOnce) {
    const ErrorCase& c = GetParam();
    // The last argument takes the place of the system's own description of the error. It turns up
    // in the expected text of the PortCause::other rows alone; the other causes have fixed wording
    // and add just the code.
    const flasher::PortError error = flasher::classify_port_error(c.phase, c.code, c.listing, "시스템의 설명");
    EXPECT_EQ(error.cause, c.cause);
    EXPECT_EQ(error.text, c.text);
    // The classifier's text is set in the middle of a sentence, after a progress line and before
    // advice, so the match has to work on part of a line and not on the whole report.
    const std::string report = "Connecting to COM7 at 115200 baud...\nFailed while writing on COM7: " + error.text +
                               ". Plug the cable in again, check the port and try again.\n";
    EXPECT_EQ(port_cause_line(report), c.line);
}

// Left open on purpose: each row that uses it adds its code and the closing bracket, as in "22]".
const std::string kGoneText = "the port went away (was the device unplugged?) [system error ";

// The same code means different things in different phases. Code 31 is other while opening,
// driver_refused while configuring and gone during a transfer; code 5 is in_use while opening and
// gone during a transfer. Code 995 is line_error just for a transfer on a port still listed, and
// gone while configuring or reading the status. The unlisted rows repeat inputs seen above with
// the listing changed, and the cause turns to gone.
INSTANTIATE_TEST_SUITE_P(
    Table, Classifier,
    testing::Values(
        ErrorCase{PortPhase::open, 5, PortListing::listed, PortCause::in_use,
                  "the port is in use by another program (a serial monitor or another updater window?), or access to "
                  "it was denied [system error 5]",
                  kInUse},
        ErrorCase{PortPhase::open, 32, PortListing::listed, PortCause::in_use,
                  "the port is in use by another program (a serial monitor or another updater window?), or access to "
                  "it was denied [system error 32]",
                  kInUse},
        ErrorCase{PortPhase::open, 2, PortListing::listed, PortCause::no_such_port,
                  "the port does not exist [system error 2]", kNoSuchPort},
        ErrorCase{PortPhase::open, 433, PortListing::listed, PortCause::no_such_port,
                  "the port does not exist [system error 433]", kNoSuchPort},
        ErrorCase{PortPhase::open, 1167, PortListing::listed, PortCause::no_such_port,
                  "the port does not exist [system error 1167]", kNoSuchPort},
        ErrorCase{PortPhase::open, 31, PortListing::listed, PortCause::other,
                  "the port failed with system error 31 (opening): 시스템의 설명", kOther},
        ErrorCase{PortPhase::configure, 31, PortListing::listed, PortCause::driver_refused,
                  "the port's driver refused the settings; reinstalling the CH340 driver may help [system error 31]",
                  kDriverRefused},
        ErrorCase{PortPhase::configure, 87, PortListing::listed, PortCause::driver_refused,
                  "the port's driver refused the settings; reinstalling the CH340 driver may help [system error 87]",
                  kDriverRefused},
        ErrorCase{PortPhase::configure, 22, PortListing::listed, PortCause::gone, kGoneText + "22]", kGone},
        ErrorCase{PortPhase::configure, 995, PortListing::listed, PortCause::gone, kGoneText + "995]", kGone},
        ErrorCase{PortPhase::transfer, 5, PortListing::listed, PortCause::gone, kGoneText + "5]", kGone},
        ErrorCase{PortPhase::transfer, 22, PortListing::listed, PortCause::gone, kGoneText + "22]", kGone},
        ErrorCase{PortPhase::transfer, 31, PortListing::listed, PortCause::gone, kGoneText + "31]", kGone},
        ErrorCase{PortPhase::transfer, 433, PortListing::listed, PortCause::gone, kGoneText + "433]", kGone},
        ErrorCase{PortPhase::transfer, 1167, PortListing::listed, PortCause::gone, kGoneText + "1167]", kGone},
        ErrorCase{PortPhase::transfer, 995, PortListing::listed, PortCause::line_error,
                  "a line error interrupted the transfer twice (a long or worn cable?) [system error 995]", kLineError},
        ErrorCase{PortPhase::status, 995, PortListing::listed, PortCause::gone, kGoneText + "995]", kGone},
        ErrorCase{PortPhase::status, 1617, PortListing::listed, PortCause::gone, kGoneText + "1617]", kGone},
        ErrorCase{PortPhase::transfer, 1117, PortListing::listed, PortCause::other,
                  "the port failed with system error 1117 (transfer): 시스템의 설명", kOther},
        // A CH340 pulled during the open or the baud change answers as a refusing driver does, and
        // one pulled during a transfer cancels it as a line error does: its port has left the map.
        ErrorCase{PortPhase::open, 31, PortListing::unlisted, PortCause::gone, kGoneText + "31]", kGone},
        ErrorCase{PortPhase::configure, 31, PortListing::unlisted, PortCause::gone, kGoneText + "31]", kGone},
        ErrorCase{PortPhase::transfer, 995, PortListing::unlisted, PortCause::gone, kGoneText + "995]", kGone}));

TEST(PortCauseLine, ReadsOnlyTheLineThatEndedTheRun) {
    const std::string gone = "the port went away (was the device unplugged?)";
    // The last line with text decides, so trailing empty and space-only lines must be skipped
    // before the search.
    EXPECT_EQ(port_cause_line("Failed while comparing: " + gone + ".\n\n \n"), kGone) << "blank lines after it";
    // The phrase for a lost port is in the first line here, but the last line names an MD5
    // mismatch. Searching the whole report would blame the cable for it.
    EXPECT_EQ(port_cause_line("Lost the port: " + gone + "\nConnected again.\nFailed: MD5 mismatch at 0x10000.\n"),
              std::nullopt)
        << "a port lost and found again earlier is not why the run failed";
    EXPECT_EQ(port_cause_line(""), std::nullopt);
}

// A run that rode out trouble on the link until it could not: the chip went mute with its port still
// there, the port went away and stayed away, or recovering stopped getting the run anywhere. Each
// has its own line, and none is the line for a pulled cable, even where the report quotes that.
TEST(PortCauseLine, EachWayARecoveryEndsHasItsOwnLine) {
    const std::string silent =
        "기기가 응답을 멈췄습니다. 포트는 그대로 있으니 케이블이 빠진 것은 아닙니다. USB 케이블을 뽑았다가 다시 꽂아 "
        "기기를 다시 켜고 다시 해 보세요. 이미 쓴 부분은 다시 쓰지 않습니다.";
    const std::string not_back = "기기와의 연결이 끊긴 뒤 기다렸지만 포트가 돌아오지 않았습니다. USB 케이블을 다시 꽂고 "
                                 "다시 해 보세요. 이미 쓴 부분은 다시 쓰지 않습니다.";
    const std::string stuck = "통신 오류가 너무 잦아 업데이트가 더 나아가지 못했습니다. 더 짧은 케이블이나 PC 의 다른 USB "
                              "포트로 다시 해 보세요. 이미 쓴 부분은 다시 쓰지 않습니다.";
    // The common start of the failing line; each case adds its reason after it.
    const std::string failed = "Failed while writing stock-ota0.app at 0x00010000 on COM7: ";
    // The second reason quotes the text of a lost port before its own phrase, so the phrase for a
    // port that did not come back has to win over the plain one. The phrases come from the
    // flasher's header, while the details around them are sample wording.
    const struct {
        std::string why;
        std::string line;
    } cases[] = {
        {std::string(flasher::CHIP_SILENT_PHRASE) + " (the chip answered no SYNC for 2 s; after a reset, no answer from the chip "
                                                    "after 5 attempts)",
         silent},
        {"the port went away (was the device unplugged?) [system error 22], and " + std::string(flasher::PORT_NOT_BACK_PHRASE) +
             " 30 s",
         not_back},
        {"the answer to FLASH_DEFL_DATA was damaged on the line (block 3); " + std::string(flasher::NO_PROGRESS_PHRASE) +
             ": 3 recoveries in a row found no more of the images in place",
         stuck},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(port_cause_line("Writing at 0x00010000... (0 %)\n" + failed + c.why + ". Try again.\n"), c.line);
        EXPECT_TRUE(is_port_cause_line(c.line));
        // Checked apart from the equality above, so that the rule still holds if someone edits the
        // expected lines and makes one the same as the line for a pulled cable.
        EXPECT_NE(c.line, kGone);
    }
}

TEST(PortCauseLine, NamesTheDriverThatRefusedWhereItIsKnown) {
    // This report lacks the advice about reinstalling that the classifier adds, so the match rests
    // on the words before it.
    const std::string report = "Failed: the port's driver refused the settings [system error 31].";
    // The second argument is put in brackets after the word for the port driver. Without it the
    // line is kDriverRefused, as the table above expects.
    EXPECT_EQ(port_cause_line(report, "wch.cn 3.8.2023.2"),
              "포트 드라이버(wch.cn 3.8.2023.2)가 통신 설정을 받아들이지 않았습니다. [CH340 드라이버 설치] 로 드라이버를 "
              "다시 설치해 보세요.");
    // The driver's name varies from PC to PC, so recognising this line cannot depend on equality
    // with a fixed text.
    EXPECT_TRUE(is_port_cause_line(*port_cause_line(report, "wch.cn 3.8.2023.2")));
    EXPECT_TRUE(is_port_cause_line(kLineError));
    // An ordinary progress message must not count as a cause, or the job tests below would count
    // too many.
    EXPECT_FALSE(is_port_cause_line("기기를 확인하는 중…"));
}

// Flash lost outside the images: the line says where, as the report does, and that no second try
// brings it back; a chip that would not say whether it is locked: a line of its own.
TEST(PortCauseLine, SaysWhereFlashOutsideTheImagesChangedAndWhenTheLocksWereUnreadable) {
    // Two ranges with no note on what they hold. The bracket after the last one gives the reason
    // for the change, not the contents, and must not be copied into the Korean line.
    const std::string lost = "Failed while reading the flash back on COM7: " + std::string(flasher::OUTSIDE_CHANGED_PHRASE) +
                             " at 0x00006000-0x00007FFF, at 0x00200000-0x0023FFFF (a write request was damaged on its way "
                             "over the cable): the device's settings or records there may be lost; every image is in place and "
                             "was read back";
    const std::optional<std::string> line = port_cause_line(lost);
    // The ranges keep their hexadecimal form and order, and lose the "at" before each: "at
    // 0x00006000-0x00007FFF, at 0x00200000-0x0023FFFF" becomes one bracketed list.
    EXPECT_EQ(line, "펌웨어를 쓰는 동안 이미지 밖의 플래시 영역(0x00006000-0x00007FFF, 0x00200000-0x0023FFFF)이 바뀌었습니다. 그곳에 "
                    "있던 기기 설정이나 측정 기록이 지워졌을 수 있고, 다시 시도해도 되돌아오지 않습니다. 펌웨어 이미지는 모두 "
                    "제자리에 쓰고 확인했습니다.");
    // An EXPECT lets the test go on after a mismatch, so the optional is tested before it is
    // dereferenced.
    EXPECT_TRUE(line && is_port_cause_line(*line));

    // What the changed flash holds, where the partition table being written says, in Korean too; and
    // when only the unused end of an app partition changed, that the settings and records are untouched.
    const std::string records = "Failed while reading the flash back on COM7: " + std::string(flasher::OUTSIDE_CHANGED_PHRASE) +
                                " at 0x00009000-0x0000FFFF (the settings in nvs partition \"settings\"; data partition "
                                "\"phy_init\"), at 0x00612000-0x006FFFFF (data partition \"records\") (a write request was damaged "
                                "on its way over the cable): the device's settings or records there may be lost.";
    EXPECT_EQ(port_cause_line(records), "펌웨어를 쓰는 동안 이미지 밖의 플래시 영역(0x00009000-0x0000FFFF(기기 설정(settings), "
                                        "데이터 파티션 phy_init), 0x00612000-0x006FFFFF(데이터 파티션 records))이 바뀌었습니다. "
                                        "그곳에 있던 기기 설정이나 측정 기록이 지워졌을 수 있고, 다시 시도해도 되돌아오지 않습니다. "
                                        "펌웨어 이미지는 모두 제자리에 쓰고 확인했습니다.");
    // The extra phrase before the ranges selects another sentence. It says the settings and
    // records are as they were, where the lines above warn that they may be lost, so missing this
    // phrase would raise a false alarm.
    const std::string app_end = "Failed while reading the flash back on COM7: " + std::string(flasher::OUTSIDE_CHANGED_PHRASE) + " " +
                                std::string(flasher::UNUSED_END_ONLY_PHRASE) +
                                ", at 0x00132000-0x001FFFFF (the unused end of app partition \"ota_0\", which the device never "
                                "reads) (a write request was damaged on its way over the cable): the device's settings and records "
                                "are untouched; every image is in place and was read back.";
    const std::optional<std::string> app_end_line = port_cause_line(app_end);
    EXPECT_EQ(app_end_line, "펌웨어를 쓰는 동안 앱 파티션의 쓰지 않는 끝부분(0x00132000-0x001FFFFF(앱 파티션 ota_0 의 쓰지 않는 "
                            "끝부분))이 바뀌었습니다. 기기는 그곳을 읽지 않으므로 기기 설정과 측정 기록은 그대로입니다. 펌웨어 "
                            "이미지는 모두 제자리에 쓰고 확인했습니다.");
    // This sentence differs from the one for lost records, so its recognition is checked
    // separately.
    EXPECT_TRUE(app_end_line && is_port_cause_line(*app_end_line));

    // The report names Secure Boot and flash encryption without saying that either is on. The line
    // must say that the state could not be read, and that nothing was written.
    const std::string unread = "Failed while checking the chip on COM7: " + std::string(flasher::SECURITY_UNKNOWN_PHRASE) +
                               " (the chip refused or did not answer GET_SECURITY_INFO, twice), so whether Secure Boot or "
                               "flash encryption would leave the device unable to start is not known. Nothing was written.";
    EXPECT_EQ(port_cause_line(unread), "기기의 보안 상태(보안 부팅, 플래시 암호화)를 읽지 못해 아무것도 쓰지 않았습니다. "
                                       "케이블을 확인하고 다시 해 보세요. 계속 같으면 제조사에 문의하세요.");
}

// The job: the cause line comes once, just before the fixed failure text, for the run that failed.
TEST(UpdateJob, APortFailureIsExplainedInOneLineBeforeTheFixedText) {
    // Built with port_error_text, so the job is tested against the transport's real wording for
    // this cause and not a copy of it.
    const std::string failure = "Failed while opening the port on COM3: " +
                                flasher::port_error_text(PortCause::in_use) + ". Close it and try again.";
    struct Run {
        std::vector<ScriptedFlasher::Step> steps;
        ProgressMessage last;
    };
    // The point of failure decides the last message. Failing in the first step gives kJobNoDevice;
    // failing in the second, after the chip has answered, gives kJobWriteFailed. The line for the
    // cause is the same in both.
    for (const Run& run : {Run{{ScriptedFlasher::fails("Connecting...\n", failure)}, kJobNoDevice},
                           Run{{ScriptedFlasher::says("Chip is ESP32-C6\n"), ScriptedFlasher::fails("", failure)},
                               kJobWriteFailed}}) {
        ScriptedFlasher flasher(run.steps);
        ProgressQueue q;
        run_update_job(flasher, "COM3", {"boot"}, q, "/opt/updater");
        std::vector<ProgressMessage> messages;
        // The job has returned by now, so draining the queue here gives its complete list of
        // messages.
        while (auto m = q.take())
            messages.push_back(*m);
        // Stops the test when there are fewer than two messages, since size() - 2 is unsigned and
        // would wrap round to a huge index.
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages.back(), run.last);
        EXPECT_EQ(messages[messages.size() - 2], (ProgressMessage{"log", kInUse}));
        std::size_t causes = 0;
        // Each match adds one. With the cause found just before the end, a total of one also shows
        // that the fixed failure text is not itself taken for a cause line.
        for (const ProgressMessage& m : messages)
            causes += is_port_cause_line(m.text);
        EXPECT_EQ(causes, 1u);
    }
}

// A refusal is no port's fault and no second try changes it: the job fails with the refusal's own
// line, once, and never with the advice to plug the cable in again.
TEST(UpdateJob, ARefusalFailsWithItsOwnLineInPlaceOfTheFixedText) {
    // Pairs the flasher's English refusal with the message that must end the job.
    struct Refusal {
        std::string failure;
        ProgressMessage last;
    };
    // The first three come from the chip check after it has read something definite; the fourth is
    // about a damaged image file and would be the same for any chip. The last one contains the
    // words "Secure Boot" and "CRYPT_CNT" inside its quotes, so its own phrase has to be
    // recognised ahead of the words that mark a lock. It also advises checking the cable, yet must
    // not bring up the port advice.
    const Refusal refusals[] = {
        {"Failed while checking the chip on COM3: Secure Boot is enabled on this chip, and bootloader.bin would be "
         "written at 0x00000000.",
         kJobSecureBoot},
        {"Failed while checking the chip on COM3: flash encryption is enabled on this chip.", kJobEncrypted},
        {"Failed while checking the chip on COM3: the image stock-ota0.app is not for this chip: it was built for an "
         "ESP32-C3.",
         kJobForeignImage},
        {"Failed while checking the images: the image stock-ota0.app ends inside segment 4 of the 4 its header "
         "counts, so it is damaged or incomplete: download the firmware again. Check the image files and offsets; "
         "nothing was written.",
         kJobDamagedImage},
        // What it quotes of the chip's answers names a lock, and must not be taken for that lock's refusal.
        {"Failed while checking the chip on COM3: " + std::string(flasher::IDENTITY_UNRELIABLE_PHRASE) +
             " (GET_SECURITY_INFO says Secure Boot off, but its eFuse SECURE_BOOT_EN (bit 20 of 0x600B0838) read on, then "
             "on; GET_SECURITY_INFO says crypt count 0, but its eFuse SPI_BOOT_CRYPT_CNT (bits 18-20 of 0x600B0834) read "
             "1, then 1), so which chip this is, or whether it is locked, is not known. Nothing was written. An answer "
             "damaged on the cable does this: check the cable and try again; if it keeps happening, the device needs its "
             "maker's tools.",
         kJobIdentityUnreliable},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.failure);
        // The first step succeeds, so the refusal falls in the second, where a port failure would
        // end in kJobWriteFailed. That makes the refusal's own message a replacement for the fixed
        // text.
        ScriptedFlasher flasher({ScriptedFlasher::says("Chip is ESP32-C6\n"), ScriptedFlasher::fails("", refusal.failure)});
        ProgressQueue q;
        run_update_job(flasher, "COM3", {"boot"}, q, "/opt/updater");
        std::vector<ProgressMessage> messages;
        while (auto m = q.take())
            messages.push_back(*m);
        // back() on an empty vector is undefined, so the test stops here if the job posted
        // nothing.
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), refusal.last);
        for (const ProgressMessage& m : messages) {
            // The Korean words searched for are the advice to plug the cable in again. They may
            // not appear in any message, log lines included.
            EXPECT_EQ(m.text.find("케이블을 다시 꽂고"), std::string::npos) << m.text;
            // The refusal's text is allowed in a message of kind KIND_FAIL; a log message with the
            // same text would show it to the technician twice.
            EXPECT_TRUE(m.kind == KIND_FAIL || m.text != refusal.last.text) << "said once, as the failure";
        }
    }
}

// A failure that could not read the flash back, and a later run that found what it changed: each
// gets its Korean line, the change with where and what it held; other reports get neither.
TEST(PortCauseLine, SaysWhatCouldNotBeCheckedAndWhatAnEarlierRunChanged) {
    // Two phrases matter here: one says the flash outside the images was not checked, the other
    // that the next run will check it. The Korean line has a sentence for each.
    const std::string cut_short = "Failed while writing stock-ota0.app at 0x00010000 on COM7: the port went away. Plug the cable in "
                                  "again. The run had erased flash and stopped before reading it back, so " +
                                  std::string(flasher::OUTSIDE_UNCHECKED_PHRASE) + "; " + std::string(flasher::CHECKED_NEXT_PHRASE) + ".";
    EXPECT_EQ(unchecked_line(cut_short), "쓰는 도중에 멈춰서, 이미지 밖의 플래시 영역(기기 설정, 측정 기록)이 그대로인지 확인하지 "
                                         "못했습니다. 이 PC 에서 이 기기를 다시 업데이트하면 그것부터 확인합니다.");
    // The warning stands in the middle of the report with more output after it, because that run
    // carried on. earlier_change_line therefore cannot look at the last line alone, as
    // port_cause_line does.
    const std::string found = "Connected to the serial loader.\nWarning: the flash outside the images " +
                              std::string(flasher::EARLIER_CHANGE_PHRASE) +
                              ", at 0x00612000-0x006FFFFF (data partition \"records\"); the device's settings or records there may "
                              "be lost. This run did not change it, and carries on.\nWriting bootloader.bin...\n";
    // The range and its contents are rendered as in the lines for a change made by the run itself,
    // but the sentence blames an earlier, unfinished update and says this one leaves that area
    // alone.
    EXPECT_EQ(earlier_change_line(found), "경고: 앞서 끝나지 못한 업데이트 중에 이미지 밖의 플래시 영역(0x00612000-0x006FFFFF(데이터 "
                                          "파티션 records))이 바뀌었습니다. 그곳에 있던 기기 설정이나 측정 기록이 지워졌을 수 "
                                          "있습니다. 이번 업데이트는 그곳을 건드리지 않습니다.");
    // The two functions must not answer for each other's reports; the same is checked the other
    // way round at the end.
    EXPECT_EQ(unchecked_line(found), std::nullopt);
    // Without the phrase about the next run the line stops after its first sentence. With no
    // record kept on the PC, promising a later check would be untrue.
    const std::string unrecorded = "Failed while writing stock-ota0.app at 0x00010000 on COM7: the port went away. The run had "
                                   "erased flash and stopped before reading it back, so " +
                                   std::string(flasher::OUTSIDE_UNCHECKED_PHRASE) + "; no record of it was kept on this PC for "
                                   "the next run to check.";
    EXPECT_EQ(unchecked_line(unrecorded), "쓰는 도중에 멈춰서, 이미지 밖의 플래시 영역(기기 설정, 측정 기록)이 그대로인지 확인하지 "
                                          "못했습니다.");
    EXPECT_EQ(earlier_change_line(cut_short), std::nullopt);
}

}  // namespace
