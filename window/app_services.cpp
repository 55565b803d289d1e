#include "app_services.h"

#include "driver_installer.h"
#include "image_set.h"
#include "keep_awake.h"
#include "shell_launch.h"
#include "system_ports.h"

AppServices standard_services(FlasherFactory make_flasher) {
    return {
        std::make_shared<SystemPortEnumerator>(),
        std::make_shared<QtMessageBoxes>(),
        launch_elevated,
        std::move(make_flasher),
        [] { return app_dir(); },
        [resources = std::make_shared<ResourceDirectory>()] { return resources->path(); },
        keep_awake,
    };
}
