// Serves the active bundle's audio and video to the web view's media player, which cannot read
// the app scheme, through a listener on 127.0.0.1.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/desktop.h"

namespace quor {

// Every address starts with a secret made for this run (256 random bits) and the generation of
// the active bundle, so only the web view, which is given the prefix in its document-start
// script, can name a file; and a page of an earlier bundle never gets bytes of a later one
// under an address it already used. Files are found exactly as the app scheme finds them.
class MediaServer {
public:
    using ActiveRoot = std::function<std::filesystem::path()>;
    using Listen = std::function<std::unique_ptr<LoopbackListener>(LoopbackHandler)>;

    // Serves from the shared updater's active root through the desktop's loopback listener.
    explicit MediaServer(Desktop& desktop);
    // Serves from whatever activeRoot names at each request (any thread), through the listener
    // that listen starts. Without a listener (no loopback socket to be had) or without a
    // secret there is no script and media of the app scheme stays unplayable; nothing else
    // changes. An empty secret makes a fresh random one.
    MediaServer(ActiveRoot activeRoot, const Listen& listen, std::string secret = {});
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:PORT/SECRET/GENERATION/" for the bundle active now: the generation
    // moves on whenever the active bundle has changed since it was last asked. Empty without a
    // listener.
    std::string addressPrefix();
    // The document-start script for the next page load (see mediaUserScript); empty without a
    // listener.
    std::string userScript();

    // The answer to one request head. Any thread, several at once.
    LoopbackAnswer answer(std::string_view requestHead) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<LoopbackListener> listener_;
};

}  // namespace quor
