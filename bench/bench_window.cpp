/*
 * Builds window services from the standard set, with a flasher factory that returns null and with
 * fixed ports, automatic answers and a given directory swapped in.
 */
#include "bench/bench_window.h"

namespace bench {

AppServices quiet_services(const QString& app_directory) {
    AppServices services = standard_services([] { return std::unique_ptr<flasher::Flasher>(); });
    services.ports = std::make_shared<FixedPorts>(std::vector<PortInfo>{});
    services.boxes = std::make_shared<AnsweringBoxes>();
    services.app_directory = [app_directory] { return app_directory; };
    return services;
}

}  // namespace bench
