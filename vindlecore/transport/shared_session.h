// The one HTTP/2 session that a transport's new streams join (gRPC, xHTTP):
// a slot its engine owns and the session knows, so that either may go
// first. Loop thread only.
#pragma once

namespace vc::h2 {

class SessionSlot;

// What a session knows of the slot that holds it.
struct SlotSession {
  SlotSession() = default;
  SlotSession(const SlotSession&) = delete;
  SlotSession& operator=(const SlotSession&) = delete;
  // A freed session leaves its slot.
  ~SlotSession();

  SessionSlot* holder = nullptr;  // while that slot holds this session
};

class SessionSlot {
 public:
  SessionSlot() = default;
  // The session lives on until its last stream closes.
  ~SessionSlot() { forget(); }
  SessionSlot(const SessionSlot&) = delete;
  SessionSlot& operator=(const SessionSlot&) = delete;

  SlotSession* session() const { return session_; }
  // s becomes the slot's session; the one before lives on without it.
  void keep(SlotSession* s) {
    forget();
    session_ = s;
    s->holder = this;
  }
  // Forgets the session so that no new stream joins it (it lives on until
  // its last stream closes); true when there was one. Run after a network
  // change.
  bool forget() {
    if (session_ == nullptr) return false;
    session_->holder = nullptr;
    session_ = nullptr;
    return true;
  }

 private:
  friend struct SlotSession;
  SlotSession* session_ = nullptr;
};

inline SlotSession::~SlotSession() {
  if (holder != nullptr) holder->session_ = nullptr;
}

}  // namespace vc::h2
