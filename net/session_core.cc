#include "net/session_core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "commands/tilt_control.h"
#include "log/log_limiter.h"
#include "log/write_log.h"
#include "net/guess_throttle.h"
#include "net/log_writer.h"
#include "net/push_target.h"
#include "sim/data_handling.h"

namespace {

void ReportError(const char* what, int error) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(error));
}

}  // namespace

ClientSessionCore::ClientSessionCore(SessionHost* host, PushTarget* push_target,
                                     SessionTransport* transport, std::string peer, int port,
                                     LogWriter* log_writer, const PairingRules& pairing)
    : host_(host),
      push_target_(push_target),
      transport_(transport),
      log_writer_(log_writer),
      pairing_(pairing),
      peer_(peer),
      from_(" " + peer + " " + std::to_string(port) + "\r\n"),
      unpaired_key_(skylog::UnpairedClientKey(peer)),
      shown_(pairing.token, pairing.other_secret, pairing.instructor_token) {}

ClientSessionCore::~ClientSessionCore() { End(); }

bool ClientSessionCore::OnLine(std::string_view received, std::size_t bytes, bool ended, bool act) {
  if (state_ < 0 || ended_) return false;
  // The line as the handlers take it: NUL-terminated, and a NUL inside it ends it there.
  char rbuf[kLineBufferSize + 1];
  const std::size_t n = std::min(received.size(), kLineBufferSize);
  std::memcpy(rbuf, received.data(), n);
  rbuf[n] = '\0';
  const std::string_view line(rbuf, std::strlen(rbuf));

  const std::string_view shown = shown_.Show(line, ended);
  skylog::ScopedRedaction redaction(line, shown);
  // The line reaches the simulator before the log's file calls and the window's lock: its log
  // lines, this one and those its handlers write, are kept and written in order once it has been
  // acted on, and its window entry goes in then too.
  skylog::DeferredLines deferred;
  SessionStep step = NextSessionStep(state_, rbuf, pairing_.token);
  if (state_ == SESSION_AWAITING_HELLO && step.action != SessionAction::kPair &&
      pairing_.instructor_pairs && pairing_.instructor_token != nullptr &&
      std::strncmp(rbuf, pairing_.instructor_token, kHelloTokenLength) == 0) {
    step = {SESSION_AUTHENTICATED, SessionAction::kPair, nullptr};
    instructor_ = true;
  }
  const bool held = !act && state_ == SESSION_AUTHENTICATED;
  // A peer that has not paired cannot fill the disk: its lines (the line received and what it
  // causes, as one) go through the limiter of unpaired peers; the pairing line always goes out.
  std::optional<skylog::LimitedLines> limited;
  if (state_ != SESSION_AUTHENTICATED && step.action != SessionAction::kPair) {
    limited.emplace(skylog::UnpairedPeers(), unpaired_key_);
  }
  WriteLog("%d FlagStatus %d > %.*s", static_cast<int>(bytes), state_,
           static_cast<int>(shown.size()), shown.data());
  entry_.assign(skylog::StampNow());
  entry_ += from_;
  entry_ += shown;
  entry_ += "\r\n";

  if (!held) state_ = step.next_state;
  bool go_on = true;
  switch (held ? SessionAction::kUnknown : step.action) {
    case SessionAction::kPair:
      WriteLog("Client authenticated");
      push_target_->Paired(transport_);
      RequestAircraftInfo();
      if (pairing_.observer != nullptr && !announced_) {
        announced_ = true;
        pairing_.observer->ClientPaired(peer_);
      }
      break;
    case SessionAction::kCommand:
      step.command->handle(rbuf);
      if (step.command->axes != nullptr) {
        const AxesHeld held = step.command->axes(rbuf);
        if (held != AxesHeld::kUnchanged) axes_deflected_ = held == AxesHeld::kDeflected;
      }
      break;
    case SessionAction::kUnknown:
      if (!held) WriteLog("* unknow command");
      break;
    case SessionAction::kQuit: {
      // The reply gets its second CR LF; the 1024-byte bound applies.
      char reply[kDocumentBufferSize];
      char text[kDocumentBufferSize];
      FormatQuitReply(text);
      WriteLog("< %s", text);
      const int length = std::snprintf(reply, sizeof reply, "%s\r\n", text);
      int error = 0;
      if (!push_target_->SendReply(transport_, reply, static_cast<std::size_t>(length), &error)) {
        WriteLog("* error sending");
        ReportError("send", error);
      }
      go_on = false;
      break;
    }
  }
  // What a wrong token says of its address's waits is not the limiter's to drop.
  limited.reset();
  if (step.action == SessionAction::kUnknown && step.next_state == SESSION_AWAITING_HELLO) {
    WrongToken();
  }
  host_->AppendData(entry_);
  Logged(deferred);
  host_->LineHandled();
  return go_on;
}

std::chrono::steady_clock::time_point ClientSessionCore::TakeTurn() {
  const auto now = std::chrono::steady_clock::now();
  if (paired() || pairing_.guesses == nullptr) return now;
  return pairing_.guesses->TakeTurn(peer_, this, now);
}

void ClientSessionCore::WrongToken() {
  if (pairing_.guesses == nullptr) return;
  const GuessThrottle::Verdict verdict =
      pairing_.guesses->WrongGuess(peer_, GuessThrottle::Clock::now());
  if (verdict.log) {
    // Once per address and minute.
    WriteLog("* %d wrong tokens from %s: further guesses wait their turns, one a second",
             verdict.guesses, peer_.c_str());
  }
}

void ClientSessionCore::Failsafe() {
  if (!axes_deflected_) return;
  axes_deflected_ = false;
  CentreAxes();
  skylog::DeferredLines deferred;
  WriteLog("failsafe: axes centred");
  Logged(deferred);
}

void ClientSessionCore::Logged(skylog::DeferredLines& kept) {
  if (log_writer_ != nullptr) {
    log_writer_->Post(kept.Take());
  } else {
    kept.Flush();
  }
}

void ClientSessionCore::OnSilence() { Failsafe(); }

bool ClientSessionCore::HandOverAxes() {
  const bool deflected = axes_deflected_;
  axes_deflected_ = false;
  return deflected;
}

void ClientSessionCore::TakeOverAxes(bool deflected) { axes_deflected_ = deflected; }

void ClientSessionCore::End() {
  if (ended_) return;
  ended_ = true;
  if (pairing_.guesses != nullptr) pairing_.guesses->Leave(peer_, this);
  push_target_->Withdraw(transport_);
  if (announced_) pairing_.observer->PairedClientEnded(peer_);
  Failsafe();
}
