#include "window/keep_awake_windows.h"

#include <memory>

namespace {

// A power request keeps the system from sleeping on its idle timer and the display from going
// off, and unlike SetThreadExecutionState carries a reason an administrator can read. The lid and
// the power button still suspend the PC; the window hears of that separately.
class PowerRequest {
public:
    explicit PowerRequest(PowerCalls calls) : calls_(std::move(calls)) {}
    ~PowerRequest() { hold(false); }
    PowerRequest(const PowerRequest&) = delete;
    PowerRequest& operator=(const PowerRequest&) = delete;

    void hold(bool on) {
        if (on == held_)
            return;
        held_ = on;
        if (on)
            take();
        else
            release();
    }

private:
    void take() {
        REASON_CONTEXT reason{};
        reason.Version = POWER_REQUEST_CONTEXT_VERSION;
        reason.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
        // Copied by the system; never written through.
        reason.Reason.SimpleReasonString = const_cast<wchar_t*>(POWER_REQUEST_REASON);
        request_ = calls_.create(&reason);
        if (request_ == INVALID_HANDLE_VALUE)
            request_ = nullptr;
        system_ = request_ && calls_.set(request_, PowerRequestSystemRequired);
        display_ = request_ && calls_.set(request_, PowerRequestDisplayRequired);
        if (!system_)
            fallback_ = calls_.execution_state(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) != 0;
    }

    void release() {
        if (request_) {
            if (system_)
                calls_.clear(request_, PowerRequestSystemRequired);
            if (display_)
                calls_.clear(request_, PowerRequestDisplayRequired);
            calls_.close(request_);
        }
        if (fallback_)
            calls_.execution_state(ES_CONTINUOUS);
        request_ = nullptr;
        system_ = display_ = fallback_ = false;
    }

    PowerCalls calls_;
    bool held_ = false;
    HANDLE request_ = nullptr;
    bool system_ = false;
    bool display_ = false;
    bool fallback_ = false;
};

}  // namespace

std::function<void(bool on)> power_request_keep_awake(PowerCalls calls) {
    return [request = std::make_shared<PowerRequest>(std::move(calls))](bool on) { request->hold(on); };
}

std::function<void(bool on)> system_keep_awake() { return power_request_keep_awake({}); }

bool is_suspend_notice(const QByteArray& event_type, void* message) {
    if (event_type != "windows_generic_MSG" || !message)
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    return msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMSUSPEND;
}
