/*
 * Runs the simulated device as a command-line program: it parses the options, settles the flash
 * size and first contents, builds the ROM from them and serves it on a pseudo-terminal. The flash
 * goes back to its file, if one is named, when serving ends and whenever the server calls the save
 * it is handed. Usage errors and invalid arguments exit with 2, other failures with 1.
 */
#include <cstdio>
#include <exception>
#include <filesystem>

#include "devsim/field_layout.h"
#include "devsim/flash_file.h"
#include "devsim/pty_server.h"
#include "devsim/server_options.h"
#include "devsim/spi_flash.h"

namespace {

// Without file contents the option or the default decides. With them the file's own length does,
// and options.flash_file must be set, since it is dereferenced.
std::size_t flash_size_for(const devsim::ServerOptions& options, const std::vector<std::uint8_t>* initial) {
    if (!initial)
        return options.flash_size.value_or(devsim::DEFAULT_FLASH_SIZE);
    std::string holds = *options.flash_file + " holds " + std::to_string(initial->size()) + " bytes";
    if (options.flash_size && *options.flash_size != initial->size())
        throw std::runtime_error(holds + ", not the " + std::to_string(*options.flash_size) + " of --flash-size");
    try {
        // Built only for its constructor's size check. Rethrowing as runtime_error makes a bad
        // file exit with 1, not 2.
        devsim::SpiFlash probe(initial->size());
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(holds + ", which is no flash size: " + error.what());
    }
    return initial->size();
}

}  // namespace

int main(int argc, char** argv) {
    devsim::ServerOptions options;
    try {
        options = devsim::parse_server_options({argv + 1, argv + argc});
    } catch (const devsim::UsageError& error) {
        std::fprintf(stderr, "devsim: %s (%s)\n", error.what(), devsim::SERVER_USAGE);
        return 2;
    }
    if (options.help) {
        std::printf("%s\n%s", devsim::SERVER_USAGE, devsim::SERVER_OPTION_NOTES);
        return 0;
    }
    try {
        std::vector<std::uint8_t> initial;
        std::size_t flash_size = 0;
        // Generated contents win over a flash file, which is then not read but is still written by
        // save.
        if (options.field_flash) {
            flash_size = options.flash_size.value_or(devsim::DEFAULT_FLASH_SIZE);
            initial = devsim::field_flash(flash_size);
        } else if (options.flash_file && std::filesystem::exists(*options.flash_file)) {
            initial = devsim::read_flash_file(*options.flash_file);
            flash_size = flash_size_for(options, &initial);
        } else {
            flash_size = flash_size_for(options, nullptr);
        }
        devsim::SimulatedRom rom(options.faults, flash_size);
        if (!initial.empty())
            rom.load_flash(initial);

        auto save = [&] {
            if (options.flash_file)
                devsim::write_flash_file(*options.flash_file, rom.flash());
        };
        // Reports a failed save and swallows it, so that serving goes on.
        auto save_and_go_on = [&] {
            try {
                save();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "devsim: %s\n", error.what());
            }
        };
        devsim::serve_on_pty(rom, options.link_path, [&] {
            std::printf("devsim: serving on %s\n", options.link_path.c_str());
            // Piped output is buffered, so without the flush a waiting program would not see this
            // line in time.
            std::fflush(stdout);
        }, save_and_go_on);
        save();
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "devsim: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "devsim: %s\n", error.what());
        return 1;
    }
    return 0;
}
