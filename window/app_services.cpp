/*
 * Builds the real AppServices by position, so the initializers must stay in the struct's field
 * order.
 */
#include "window/app_services.h"

#include "device/system_ports.h"
#include "engine/image_set.h"
#include "engine/trace_keeping.h"
#include "window/keep_awake.h"

// The installer gets app_dir() as evaluated here, while the two folder lambdas evaluate theirs at
// each call.
AppServices standard_services(FlasherFactory make_flasher) {
    return {
        std::make_shared<SystemPortEnumerator>(),
        std::make_shared<QtMessageBoxes>(),
        std::make_shared<PackagedDriverInstaller>(app_dir()),
        std::move(make_flasher),
        [] { return app_dir(); },
        system_keep_awake(),
        [] { return default_trace_folder(); },
    };
}
