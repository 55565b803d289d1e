/*
 * Runs the flasher and gathers its report, passing finished lines to a progress queue as they
 * come. run_esptool() gives the flasher a callback into a Sink, which stores each chunk and, with
 * a queue, also cuts the text into lines; the stored chunks are joined into the result once the
 * run ends. The UTF-8 helpers decide where a line's trailing space begins and whether anything is
 * left of it.
 */
#include "engine/flasher_run.h"

#include <algorithm>
#include <exception>

namespace {

bool is_unicode_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Decodes one UTF-8 character at `pos`. A malformed sequence counts as one non-space character
// of one byte, so invalid input is kept, never trimmed away.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    length = 1;
    if (lead < 0x80)
        return lead;
    // Continuation bytes the lead calls for. 0x80 to 0xC1 cannot start a well-formed character and
    // neither can 0xF8 upward, so both give 0 and count as malformed.
    const std::size_t extra = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
    if (extra == 0 || pos + extra >= text.size())
        return 0xFFFD;
    // Keeps the lead's payload bits, and the loop adds six per continuation byte: E3 80 80 goes 3,
    // 0xC0, 0x3000, which is white space.
    char32_t c = lead & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (byte(pos + i) & 0x3F);
    }
    length = extra + 1;
    return c;
}

}  // namespace

std::string_view trim_trailing_space_utf8(std::string_view text) {
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        const char32_t c = decode_at(text, pos, length);
        pos += length;
        if (!is_unicode_white_space(c))
            keep = pos;
    }
    return text.substr(0, keep);
}

bool is_blank_utf8(std::string_view text) { return trim_trailing_space_utf8(text).empty(); }

void Sink::write(std::string_view chunk) {
    captured_.emplace_back(chunk);
    if (q_ == nullptr)
        return;
    // Text after the last line end waits here for the next chunk; if the run ends first, it is in
    // the result but is not posted.
    pending_.append(chunk);
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        const std::size_t cr = pending_.find('\r');
        if (lf == std::string::npos && cr == std::string::npos)
            return;
        // The later of the two, so a CR LF pair ends one line and a CR inside it stays there.
        std::size_t split = lf == std::string::npos ? cr : cr == std::string::npos ? lf : std::max(lf, cr);
        const std::string_view line(pending_.data(), split);
        const std::string_view kept = trim_trailing_space_utf8(line);
        // When a chunk ends in CR and the next starts with LF, the LF yields an empty line, which
        // is dropped here.
        if (!kept.empty())
            q_->post({std::string(KIND_LOG), std::string(kept)});
        pending_.erase(0, split + 1);
    }
}

FlasherResult run_esptool(flasher::Flasher& flasher, const std::vector<std::string>& args, ProgressQueue* q,
                          flasher::TraceSink* trace) {
    std::vector<std::string> captured;
    std::string pending;
    Sink sink(captured, pending, q);
    FlasherResult result;
    try {
        result.ok = flasher.run(args, [&sink](std::string_view chunk) { sink.write(chunk); }, trace) == 0;
    } catch (const std::exception& error) {
        result.ok = false;
        captured.push_back("\n" + std::string(error.what()));
    } catch (...) {
        result.ok = false;
        captured.push_back("\nthe flasher stopped with an unexpected failure");
    }
    for (const std::string& piece : captured)
        result.out += piece;
    return result;
}
