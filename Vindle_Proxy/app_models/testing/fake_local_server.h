#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "app_models/lan/local_server_model.h"

namespace vindle::app::testing {

// A local server that starts or fails as told and records its ports.
class FakeLocalServer final : public LocalServerControl {
 public:
  struct State {
    StartError nextStart = StartError::none;
    bool running = false;
    QString url = QStringLiteral("http://192.168.1.20:8080");
    QString code = QStringLiteral("042917");
    std::vector<std::optional<int>> starts;
    int stops = 0;
    std::function<void()> handler;
  };

  explicit FakeLocalServer(State& state) : state_(state) {}

  StartError start(std::optional<int> port) override {
    state_.starts.push_back(port);
    if (state_.nextStart == StartError::none) state_.running = true;
    return state_.nextStart;
  }
  void stop() override {
    ++state_.stops;
    state_.running = false;
  }
  bool running() const override { return state_.running; }
  QString url() const override { return state_.url; }
  QString code() const override { return state_.code; }
  void setChangeHandler(std::function<void()> handler) override { state_.handler = std::move(handler); }

 private:
  State& state_;
};

}  // namespace vindle::app::testing
