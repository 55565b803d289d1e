#include "app_services.h"

#include "image_set.h"
#include "keep_awake.h"
#include "system_ports.h"
#include "trace_keeping.h"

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
