#include "flasher/probe/probe_results.h"

#include <stdexcept>

namespace flasher {

std::string_view verdict_text(Verdict verdict) {
    switch (verdict) {
    case Verdict::held: return "held";
    case Verdict::did_not_hold: return "did not hold";
    case Verdict::could_not_tell: return "could not tell";
    }
    return "could not tell";
}

AssumptionResult& ProbeResults::assumption(std::string_view key) {
    for (AssumptionResult& result : assumptions) {
        if (result.key == key)
            return result;
    }
    throw std::out_of_range("no assumption " + std::string(key));
}

}  // namespace flasher
