#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "devsim/pty_server.h"

namespace devsim {

namespace {

int signal_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(signal_pipe[1], &byte, 1);
}

std::runtime_error system_error(const std::string& what) { return std::runtime_error(what + ": " + std::strerror(errno)); }

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The rate the host last set on its end; 0 where termios cannot say (a custom divisor).
int host_baud(int slave) {
    termios settings{};
    if (::tcgetattr(slave, &settings) != 0)
        return 0;
    switch (::cfgetospeed(&settings)) {
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
#ifdef B460800
    case B460800: return 460800;
    case B500000: return 500000;
    case B576000: return 576000;
    case B921600: return 921600;
    case B1000000: return 1000000;
    case B1152000: return 1152000;
    case B1500000: return 1500000;
    case B2000000: return 2000000;
    case B2500000: return 2500000;
    case B3000000: return 3000000;
#endif
    default: return 0;
    }
}

// The symbolic link exists exactly while we serve; anything else at that path is left alone.
class Link {
public:
    Link(const std::string& path, const std::string& target) : path_(path), target_(target) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            if (!S_ISLNK(status.st_mode))
                throw std::runtime_error(path + " exists and is not a symbolic link");
            ::unlink(path.c_str());
        }
        if (::symlink(target.c_str(), path.c_str()) != 0)
            throw system_error("cannot create the link " + path);
    }
    ~Link() {
        std::vector<char> buffer(target_.size() + 2);
        auto length = ::readlink(path_.c_str(), buffer.data(), buffer.size());
        if (length >= 0 && std::string(buffer.data(), static_cast<std::size_t>(length)) == target_)
            ::unlink(path_.c_str());
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

private:
    std::string path_;
    std::string target_;
};

class StopSignals {
public:
    StopSignals() {
        if (::pipe(signal_pipe) != 0)
            throw system_error("cannot create a pipe");
        set_nonblocking(signal_pipe[1]);
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, &old_term_);
        ::sigaction(SIGINT, &action, &old_int_);
    }
    ~StopSignals() {
        ::sigaction(SIGTERM, &old_term_, nullptr);
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::close(signal_pipe[0]);
        ::close(signal_pipe[1]);
        signal_pipe[0] = signal_pipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int fd() const { return signal_pipe[0]; }

private:
    struct sigaction old_term_ {};
    struct sigaction old_int_ {};
};

// A pseudo-terminal carries none of the modem lines a flasher drives to reset the chip into its
// loader, but it does show the host opening it, which is where such a reset begins. Watched
// through the file, since we hold the terminal open ourselves and so never see a hang-up.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& slave_name) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_.get() < 0 || ::inotify_add_watch(fd_.get(), slave_name.c_str(), IN_OPEN) < 0)
            throw system_error("cannot watch " + slave_name + " for the host opening it");
    }
    int fd() const { return fd_.get(); }

    // Whether the host opened the terminal since the last call. Never waits.
    bool opened() {
        bool seen = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const auto count = ::read(fd_.get(), events, sizeof events);
            if (count <= 0)
                return seen;
            for (auto at = events; at < events + count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                seen |= (event->mask & IN_OPEN) != 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    Fd fd_;
};

timespec until(std::chrono::steady_clock::time_point when) {
    auto left = std::max(when - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// One plugged-in stretch of the simulated cable: a raw pseudo-terminal at 115200 and the link to
// it. Destroying it is the cable pulled: the host's end hangs up and the path vanishes.
class Terminal {
public:
    explicit Terminal(const std::string& link_path) : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_.get() < 0 || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0)
            throw system_error("cannot create a pseudo-terminal");
        std::string slave_name = ::ptsname(master_.get());
        // Holding the slave open ourselves keeps the master alive while the host closes and reopens.
        slave_ = std::make_unique<Fd>(::open(slave_name.c_str(), O_RDWR | O_NOCTTY));
        if (slave_->get() < 0)
            throw system_error("cannot open " + slave_name);
        termios raw{};
        ::tcgetattr(slave_->get(), &raw);
        ::cfmakeraw(&raw);
        ::cfsetspeed(&raw, B115200);
        ::tcsetattr(slave_->get(), TCSANOW, &raw);
        set_nonblocking(master_.get());
        opens_ = std::make_unique<OpenWatch>(slave_name);
        link_ = std::make_unique<Link>(link_path, slave_name);
    }

    int master() const { return master_.get(); }
    int slave() const { return slave_->get(); }
    OpenWatch& opens() { return *opens_; }
    // What the chip sent before the host first opened this terminal never reaches it, as no port
    // hears what came down a cable before it was opened.
    bool host_has_opened = false;

private:
    Fd master_;
    std::unique_ptr<Fd> slave_;
    std::unique_ptr<OpenWatch> opens_;
    std::unique_ptr<Link> link_;
};

}  // namespace

void serve_on_pty(SimulatedRom& rom, const std::string& link_path, const std::function<void()>& on_ready,
                  const std::function<void()>& on_image_written) {
    StopSignals stop;
    auto terminal = std::make_unique<Terminal>(link_path);
    std::size_t drops_seen = rom.link_drops();
    on_ready();

    std::vector<std::uint8_t> outgoing;
    std::vector<std::uint8_t> incoming(64 * 1024);
    std::size_t images_seen = rom.completed_writes();
    // The host may retune its end at any moment; look again before each byte moves either way.
    auto follow_host_baud = [&] {
        if (int baud = host_baud(terminal->slave()))
            rom.set_host_baud(baud);
    };
    // An open stands in for the reset a flasher drives after it, which brings the chip into its
    // loader from its firmware. A chip already in its loader stays as it is, at the rate it was
    // switched to, as a real one does when a host reopens the port to change its own rate.
    auto on_host_open = [&] {
        if (!terminal->opens().opened())
            return;
        terminal->host_has_opened = true;
        if (!rom.in_download_mode())
            rom.enter_download_mode();
    };
    // The chip pulls and plugs the cable in its own time; the terminal follows it.
    auto follow_cable = [&] {
        if (rom.link_drops() != drops_seen) {
            drops_seen = rom.link_drops();
            terminal.reset();
            outgoing.clear();
        }
        if (!terminal && !rom.link_dropped())
            terminal = std::make_unique<Terminal>(link_path);
    };
    for (;;) {
        follow_cable();
        std::optional<std::chrono::steady_clock::time_point> next;
        if (terminal)
            follow_host_baud();
        auto due = rom.take_output(64 * 1024, &next);
        if (terminal && terminal->host_has_opened)
            outgoing.insert(outgoing.end(), due.begin(), due.end());
        if (!outgoing.empty()) {
            auto written = ::write(terminal->master(), outgoing.data(), outgoing.size());
            if (written > 0)
                outgoing.erase(outgoing.begin(), outgoing.begin() + written);
        }

        pollfd watched[3] = {{stop.fd(), POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        if (terminal) {
            watched[1] = {terminal->master(), short(POLLIN | (outgoing.empty() ? 0 : POLLOUT)), 0};
            watched[2] = {terminal->opens().fd(), POLLIN, 0};
        }
        timespec wait{};
        timespec* timeout = nullptr;
        if (next && outgoing.empty()) {
            wait = until(*next);
            timeout = &wait;
        }
        if (::ppoll(watched, 3, timeout, nullptr) < 0 && errno != EINTR)
            throw system_error("waiting on the pseudo-terminal failed");
        if (watched[0].revents & POLLIN)
            return;
        if (!terminal)
            continue;
        // Asked whether or not the poll saw it: an open always comes before the bytes written
        // through it, but the poll may have looked at the watch before the open happened.
        on_host_open();
        if (watched[1].revents & POLLIN) {
            auto count = ::read(terminal->master(), incoming.data(), incoming.size());
            if (count > 0) {
                follow_host_baud();
                rom.receive(std::span(incoming.data(), static_cast<std::size_t>(count)));
                if (rom.completed_writes() != images_seen) {
                    images_seen = rom.completed_writes();
                    on_image_written();
                }
            }
        }
    }
}

}  // namespace devsim
