#include "egress.h"

#include <chrono>

namespace vc::alt {

namespace {

constexpr std::size_t kReceiveSize = 65536;

class TuicCodec final : public EgressCodec {
 public:
  explicit TuicCodec(std::uint64_t id) : id_(id), parser_(id) {}
  bool outbound(std::span<const std::uint8_t> in, Bytes& out) override {
    tuic_encode(id_, in, out);
    return true;
  }
  bool inbound(std::span<const std::uint8_t> in, std::vector<Bytes>& chunks) override {
    for (auto& payload : parser_.feed(in)) chunks.push_back(std::move(payload));
    return true;
  }

 private:
  std::uint64_t id_;
  TuicFrameParser parser_;
};

class VlessCodec final : public EgressCodec {
 public:
  bool inbound(std::span<const std::uint8_t> in, std::vector<Bytes>& chunks) override {
    Bytes rest = stripper_.strip(in);
    if (!rest.empty()) chunks.push_back(std::move(rest));
    return true;
  }

 private:
  VlessResponseStripper stripper_;
};

class TrojanCodec final : public EgressCodec {
 public:
  explicit TrojanCodec(Bytes header) : header_(std::move(header)) {}
  bool outbound(std::span<const std::uint8_t> in, Bytes& out) override {
    out.clear();
    if (!header_.empty()) {
      out = std::move(header_);
      header_.clear();
    }
    out.insert(out.end(), in.begin(), in.end());
    return true;
  }

 private:
  Bytes header_;
};

class ShadowsocksCodec final : public EgressCodec {
 public:
  explicit ShadowsocksCodec(std::unique_ptr<ShadowsocksStream> stream) : stream_(std::move(stream)) {}
  bool outbound(std::span<const std::uint8_t> in, Bytes& out) override {
    out.clear();
    return stream_ && stream_->encrypt(in, out);
  }
  bool inbound(std::span<const std::uint8_t> in, std::vector<Bytes>& chunks) override {
    Bytes plain;
    if (!stream_ || !stream_->decrypt(in, plain)) return false;
    chunks.push_back(std::move(plain));
    return true;
  }

 private:
  std::unique_ptr<ShadowsocksStream> stream_;
};

EgressKind kind(const char* class_name, const char* protocol, std::unique_ptr<EgressCodec> codec) {
  return EgressKind{class_name, protocol, std::move(codec)};
}

}  // namespace

EgressKind direct_egress() { return kind("NIODirectEgressHandler", "direct", std::make_unique<EgressCodec>()); }
EgressKind passthrough_egress(const std::string& class_name, const std::string& protocol) {
  return EgressKind{class_name, protocol, std::make_unique<EgressCodec>()};
}
EgressKind socks5_egress() { return kind("NIOSOCKS5EgressHandler", "SOCKS5", std::make_unique<EgressCodec>()); }
EgressKind tuic_egress(std::uint64_t stream_id) {
  return kind("NIOTUICEgressHandler", "TUIC", std::make_unique<TuicCodec>(stream_id));
}
EgressKind vless_egress() { return kind("NIOVLESSEgressHandler", "VLESS", std::make_unique<VlessCodec>()); }
EgressKind trojan_egress(Bytes trojan_header) {
  return kind("NIOTrojanEgressHandler", "Trojan", std::make_unique<TrojanCodec>(std::move(trojan_header)));
}
EgressKind shadowsocks_egress(std::unique_ptr<ShadowsocksStream> stream) {
  return kind("NIOShadowsocksEgressHandler", "Shadowsocks", std::make_unique<ShadowsocksCodec>(std::move(stream)));
}

EgressHandler::EgressHandler(ByteStreamPtr connection, EgressKind kind_value, std::string domain, std::uint16_t port,
                             std::shared_ptr<EgressChannel> channel, Sinks sinks)
    : connection_(std::move(connection)),
      kind_(std::move(kind_value)),
      domain_(std::move(domain)),
      port_(port),
      channel_(channel),
      sinks_(std::move(sinks)) {}

void EgressHandler::log(LogLevel level, const std::string& text) {
  if (sinks_.log) sinks_.log(level, kind_.class_name, text);
}

void EgressHandler::added() {
  log(LogLevel::debug, kind_.class_name + " added to pipeline");
  receive();
}

void EgressHandler::receive() {
  inbox_.resize(kReceiveSize);
  std::weak_ptr<EgressHandler> weak = weak_from_this();
  connection_->read_some(inbox_, [weak](std::optional<Error> error, std::size_t n) {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    auto channel = self->channel_.lock();
    if (n > 0) {
      std::vector<Bytes> chunks;
      if (!self->kind_.codec->inbound(std::span(self->inbox_.data(), n), chunks)) {
        self->log(LogLevel::error, "Decryption failed");
        self->closed_ = true;
        if (channel) channel->close();
        return;
      }
      for (auto& chunk : chunks) {
        self->bytes_down_ += chunk.size();
        if (self->sinks_.traffic) self->sinks_.traffic->add_rx(chunk.size());
        if (channel) channel->write_to_peer(std::move(chunk));
      }
    }
    if (!error && n > 0) return self->receive();
    self->closed_ = true;
    if (channel) channel->close();
  });
}

bool EgressHandler::on_read(std::span<const std::uint8_t> bytes) {
  if (closed_) return false;
  Bytes wire;
  if (!kind_.codec->outbound(bytes, wire)) {
    log(LogLevel::error, "Encryption failed in " + kind_.protocol + " egress");
    closed_ = true;
    if (auto channel = channel_.lock()) channel->close();
    return false;
  }
  bytes_up_ += bytes.size();
  if (sinks_.traffic) sinks_.traffic->add_tx(wire.size());
  queued_ += wire.size();
  sends_.push_back(std::move(wire));
  if (!sending_) send_next();
  if (queued_ > kHighMark) paused_ = true;
  return !paused_;
}

void EgressHandler::send_next() {
  if (sends_.empty() || closed_) {
    sending_ = false;
    return;
  }
  sending_ = true;
  auto self = shared_from_this();
  connection_->write_all(sends_.front(), [self](std::optional<Error> error) {
    if (error) {
      self->log(LogLevel::error, "NWConnection send error in " + self->kind_.protocol + " egress: " + error->text);
      self->closed_ = true;
      self->sending_ = false;
      if (auto channel = self->channel_.lock()) channel->close();
      return;
    }
    self->queued_ -= self->sends_.front().size();
    self->sends_.pop_front();
    if (self->paused_ && self->queued_ < kHighMark / 2) {
      self->paused_ = false;
      if (self->on_writable) self->on_writable();
    }
    self->send_next();
  });
}

void EgressHandler::on_error(const Error& error) {
  log(LogLevel::error, "NIO error in " + kind_.protocol + " egress: " + error.text + ", cancelling connection");
  closed_ = true;
  connection_->close();
  if (auto channel = channel_.lock()) channel->close();
  end_flow("Failed");
}

void EgressHandler::on_inactive() {
  log(LogLevel::debug, "NIO channel inactive, cancelling " + kind_.protocol + " egress connection");
  closed_ = true;
  connection_->close();
  end_flow("Closed");
}

void EgressHandler::end_flow(const char* status) {
  if (ended_) return;
  ended_ = true;
  if (sinks_.traffic) sinks_.traffic->lower_active();
  if (!sinks_.record) return;
  ConnectionRecord record;
  record.id = random_uuid();
  record.timestamp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  record.domain = domain_;
  record.source_ip = "MitM Egress";
  record.destination_ip = domain_;
  record.port = port_;
  record.policy = "PROXY";
  record.status = status;
  record.bytes_up = bytes_up_;
  record.bytes_down = bytes_down_;
  sinks_.record(record);
}

std::shared_ptr<EgressHandler> make_channel_bridge(ByteStreamPtr connection, std::shared_ptr<EgressChannel> channel,
                                                   Sinks sinks) {
  sinks.record = nullptr;
  return std::make_shared<EgressHandler>(std::move(connection),
                                         passthrough_egress("ChannelToConnectionBridge", "bridge"), std::string(), 0,
                                         std::move(channel), std::move(sinks));
}

}  // namespace vc::alt
