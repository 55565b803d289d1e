#pragma once

namespace flasher {

// What went wrong on the way through a run. A run that met none may trust each image's own
// verification; a run that met any must read the flash back before it may call itself done.
struct Trouble {
    int blocks_resent = 0;     // the chip said a data block arrived damaged, and it went again
    int requests_repeated = 0; // an answer was missing, damaged or implausible, and the request was asked again
    int resyncs = 0;           // a data block's fate was unknown; the link was drained and synced again
    int reconnects = 0;        // the port went away, or the chip stopped answering, and the run connected again
    int images_rewritten = 0;  // an image did not read back as written and was compared and written again

    bool any() const {
        return blocks_resent + requests_repeated + resyncs + reconnects + images_rewritten > 0;
    }
};

}  // namespace flasher
