#pragma once

#include <windows.h>

#include <functional>

#include "window/keep_awake.h"

// The system calls behind the power request, replaceable so that a test can see each one.
struct PowerCalls {
    std::function<HANDLE(REASON_CONTEXT*)> create = PowerCreateRequest;
    std::function<BOOL(HANDLE, POWER_REQUEST_TYPE)> set = PowerSetRequest;
    std::function<BOOL(HANDLE, POWER_REQUEST_TYPE)> clear = PowerClearRequest;
    std::function<BOOL(HANDLE)> close = CloseHandle;
    // Only where no power request could be made.
    std::function<EXECUTION_STATE(EXECUTION_STATE)> execution_state = SetThreadExecutionState;
};

// The reason Windows shows for the request ("powercfg /requests", Event Viewer).
inline constexpr wchar_t POWER_REQUEST_REASON[] = L"펌웨어 업데이트 중";

std::function<void(bool on)> power_request_keep_awake(PowerCalls calls);
