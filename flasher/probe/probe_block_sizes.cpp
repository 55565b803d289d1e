/*
 * Tries one block size on the chip: streams known compressed content in blocks of that size,
 * timing them, then has the chip hash its flash to see whether the content arrived as sent. The
 * outcome, its wording and the figures go into the caller's BlockSizeTry, whose size must be set
 * beforehand. A refusal or a wrong hash returns normally, while a stream that breaks is recorded
 * and then rethrown.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "flasher/probe/known_stream.h"
#include "flasher/probe/probe_steps.h"
#include "flasher/protocol/slip.h"
#include "flasher/text/text_format.h"

namespace flasher::probe_steps {
namespace {

// Enough content for several blocks of the largest size, and still inside its slot of the scratch
// region once its erase is rounded up.
constexpr std::size_t CONTENT_BYTES = 24 * 1024;
constexpr std::size_t BLOCK_ANSWER_WIRE_BYTES = 14;

void ended(BlockSizeTry& tried, BlockTake take, std::string saw) {
    tried.take = take;
    tried.saw = std::move(saw);
}

std::string refusal(const std::string& request, const RomRefused& refused) {
    return request + " was refused (" + std::string(refused.what()) + ")";
}

}  // namespace

void try_block_size(Loader& loader, std::uint32_t at, BlockSizeTry& tried) {
    const KnownStream known(CONTENT_BYTES, 0x0E + tried.size, tried.size);
    tried.blocks = static_cast<int>(known.blocks());
    const std::string blocks = std::to_string(known.blocks()) + " blocks of up to " + std::to_string(tried.size) + " bytes";
    // Names the request in flight and is renewed before each block, so that the handlers below can
    // say which one failed.
    std::string request = "the BEGIN naming " + blocks;
    try {
        loader.begin_stream(at, known.write_size(), known.blocks(), tried.size);
        std::size_t wire_bytes = 0;
        // Started after the BEGIN was answered, so its erase does not count towards the time per
        // block.
        const auto started = Clock::now();
        for (std::uint32_t seq = 0; seq < known.blocks(); ++seq) {
            const auto block = known.stream.block(seq);
            request = "block " + std::to_string(seq) + " (" + std::to_string(block.size()) + " bytes)";
            // Built only to learn the request's length on the wire: SLIP escaping makes that
            // depend on the content, so the block is really encoded here.
            std::vector<std::uint8_t> data(rom::DATA_HEADER_SIZE);
            data.insert(data.end(), block.begin(), block.end());
            wire_bytes += slip::encode(build_request(rom::Op::flash_defl_data, data)).size() + BLOCK_ANSWER_WIRE_BYTES;
            loader.send_block(seq, block, known.stream.block_output[seq]);
        }
        tried.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        // A serial byte takes 10 bits with its start and stop bits. For 11520 bytes at 115200 baud
        // in 4 blocks: 1 s in all, 250 ms a block.
        tried.wire_ms = double(wire_bytes) * 10.0 / loader.baud() * 1000.0 / tried.blocks;
    } catch (const RomRefused& refused) {
        tried.error_code = refused.code();
        return ended(tried, BlockTake::refused, refusal(request, refused));
    } catch (const Error& error) {
        // What the chip did with a block it never answered is unknown: this size is not taken, and the
        // probe must get back in step before anything more.
        ended(tried, BlockTake::stream_broke, request + " went without a clear answer (" + error.what() + ")");
        throw;
    }

    const std::string expected = known.md5(0, known.data.size());
    const auto size = static_cast<std::uint32_t>(known.data.size());
    // Answered blocks do not prove what the flash holds. An exception from here passes the
    // handlers above and leaves tried.take as the caller gave it.
    const std::string held = loader.flash_md5_checked(at, size, expected);
    const std::string sent = std::to_string(size) + " bytes at " + hex32(at);
    if (held != expected)
        return ended(tried, BlockTake::not_as_sent,
                     "every one of the " + blocks + " was answered, but the " + sent + " read back as MD5 " + held + ", not " +
                         expected + ": the chip does not unpack blocks this large as sent");
    // Clamped at zero, since the wire time is calculated and may exceed the measured one. With 0.6
    // s for 6 blocks and 90 ms on the wire, 10 ms remain.
    tried.turnaround_ms = std::max(0.0, *tried.seconds * 1000.0 / tried.blocks - tried.wire_ms);
    ended(tried, BlockTake::taken,
          format("%s in %.3f s, %.2f ms a block beyond its %.2f ms on the wire at %d baud; the %s read back as sent",
                 blocks.c_str(), *tried.seconds, *tried.turnaround_ms, tried.wire_ms, loader.baud(), sent.c_str()));
}

}  // namespace flasher::probe_steps
