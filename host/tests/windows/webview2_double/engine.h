#pragma once

// Engine mode: when HUB_WEBVIEW2_DOUBLE_RELAY names a relay (host:port) on this machine, a real
// Chromium behind it raises every page event, and the double turns the Hub's WebView2 calls
// into that browser's steps. The rules and the transcript stay the double's.
#include <functional>

#include "session.h"

namespace wv2double {

bool engine_mode();

// Reaches the relay, once per process; what went wrong when it cannot.
std::string engine_connect();

// One line to the relay. Safe from any thread.
void engine_send(Json message);

// A line that the relay answers: `answered` runs from the environment's message loop.
void engine_request(Json message, std::function<void(const Json&)> answered);

// What the relay raised, played from the environment's message loop (engine_events.cpp).
void engine_event(const Json& event);

}  // namespace wv2double
