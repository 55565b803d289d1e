#include "engine/update_job.h"

#include "engine/flasher_run.h"
#include "engine/image_set.h"
#include "engine/memory_trace.h"
#include "engine/port_cause.h"
#include "engine/trace_keeping.h"

namespace {

std::size_t count_occurrences(std::string_view text, std::string_view phrase) {
    std::size_t count = 0;
    for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + phrase.size()))
        ++count;
    return count;
}

std::string fill(std::string_view format, std::string_view value) {
    std::string text(format);
    text.replace(text.find("%s"), 2, value);
    return text;
}

void post(ProgressQueue& q, std::string_view kind, std::string text) {
    q.post({std::string(kind), std::move(text)});
}

// What a failed job leaves for support: the trace of its runs in a file of its own, named in the
// log. It comes before the cause line, which stays the one just above "[실패] …".
struct Failing {
    ProgressQueue& q;
    const MemoryTrace& trace;
    const QString& trace_folder;

    void keep_trace() const {
        if (trace_folder.isEmpty() || trace.empty())
            return;
        std::string why;
        const std::optional<QString> path = ::keep_trace(trace, trace_folder, why);
        post(q, KIND_LOG, path ? trace_kept_line(*path) : trace_not_kept_line(why));
    }

    void fail(std::string text) const {
        keep_trace();
        post(q, KIND_FAIL, std::move(text));
    }

    // The fixed failure text, after the one line that says what happened to the port, where the
    // report says. A refusal's own line takes the fixed text's place: the run stopped before
    // erasing anything, and the fixed advice to plug the cable in again would send the user to
    // retry in vain.
    void fail_run(const FlasherResult& run, std::string_view driver, std::string text) const {
        keep_trace();
        if (std::optional<std::string> unchecked = unchecked_line(run.out))
            post(q, KIND_LOG, std::move(*unchecked));
        if (std::optional<std::string> refusal = refusal_line(run.out)) {
            post(q, KIND_FAIL, std::move(*refusal));
            return;
        }
        if (std::optional<std::string> cause = port_cause_line(run.out, driver))
            post(q, KIND_LOG, std::move(*cause));
        post(q, KIND_FAIL, std::move(text));
    }
};

}  // namespace

std::vector<std::string> base_vector(const std::string& port) {
    return {"--chip", "esp32c6", "--port", port, "--baud", std::string(BAUD)};
}

std::vector<std::string> write_vector(const std::string& port, const std::vector<std::string>& need,
                                      const QString& app_directory) {
    std::vector<std::string> words = base_vector(port);
    words.emplace_back("write-flash");
    for (const std::string& key : need) {
        words.emplace_back(part_for_key(key).offset);
        words.push_back(fw(key, app_directory).toStdString());
    }
    return words;
}

void run_update_job(flasher::Flasher& flasher, const std::string& port, const std::vector<std::string>& need,
                    ProgressQueue& q, const QString& app_directory, const std::string& driver, const QString& trace_folder) {
    const std::vector<std::string> base = base_vector(port);
    MemoryTrace trace;
    const Failing failing{q, trace, trace_folder};
    post(q, KIND_LOG, fill("=== %s 시작 ===", JOB_TITLE));
    post(q, KIND_LOG, "기기를 확인하는 중…");

    std::vector<std::string> chip_id = base;
    chip_id.emplace_back("chip-id");
    const FlasherResult identified = run_esptool(flasher, chip_id, &q, &trace);
    if (!identified.ok) {
        failing.fail_run(identified, driver, "기기를 찾지 못했습니다. 케이블·포트를 확인하세요.");
        return;
    }
    if (identified.out.find(EXPECT_CHIP) == std::string::npos) {
        failing.fail(fill("이 기기는 %s 가 아닙니다. 중단합니다.", EXPECT_CHIP));
        return;
    }

    const std::vector<std::string> write = write_vector(port, need, app_directory);
    post(q, KIND_LOG, "펌웨어를 쓰는 중… (약 1분)");
    const FlasherResult written = run_esptool(flasher, write, &q, &trace);
    if (std::optional<std::string> earlier = earlier_change_line(written.out))
        post(q, KIND_LOG, std::move(*earlier));
    if (!written.ok) {
        failing.fail_run(written, driver, "쓰기에 실패했습니다. 케이블을 다시 꽂고 해보세요.");
        return;
    }
    if (count_occurrences(written.out, VERIFIED_PHRASE) < need.size()) {
        failing.fail("쓴 내용 검증이 끝나지 않았습니다. 케이블을 다시 꽂고 한 번 더 눌러 주세요.");
        return;
    }

    std::vector<std::string> reset = base;
    reset.insert(reset.end(), {"--after", "hard-reset", "chip-id"});
    run_esptool(flasher, reset);  // the new firmware runs either way; its outcome changes nothing

    post(q, KIND_DONE, std::string(JOB_TITLE));
}
