#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "core/json.h"

namespace hub {

// Where a window's progress messages go: the web view in the Hub, standard error in hubctl.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void channel_message(std::uint64_t channel, std::uint64_t index, Json message) = 0;
  virtual void channel_end(std::uint64_t channel, std::uint64_t index) = 0;
};

// One progress channel of one call. Messages are numbered from 0; the end marker carries the
// index after the last message, so the page can tell when nothing more will come.
class Channel {
 public:
  Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id) : sink_(std::move(sink)), id_(id) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { end(); }

  void send(Json message);
  void end();
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::uint64_t id_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> ended_{false};
};

// The page passes a channel as {"__channel__": id}.
ErrorOr<std::uint64_t> decode_channel_ref(const Json& value, const std::string& path);

}  // namespace hub
