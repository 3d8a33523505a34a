/*
 * Runs the server end of the messenger protocol on two message-only windows, main and shell. Their
 * shared WindowProc finds this object through GWLP_USERDATA and hands each message to Handle.
 * Handshake messages register clients or hand out a server-process handle. WM_COPYDATA bodies are
 * checked, parsed and acted on by Act, and any answer goes into outbox_. A posted flush_message_
 * later drains outbox_, so answers leave only after the client's own send has returned. clients_
 * is shared by registration, handle requests, announcements, broadcasts and unregistering.
 */
#include "controlcenter/messenger_server.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "common/boundary.h"
#include "common/event_log.h"
#include "common/text_conversion.h"
#include "controlcenter/log_queue.h"
#include "common/names.h"
#include "common/value_list.h"
#include "common/window_text.h"

namespace vm::controlcenter {
namespace {

using control::HandshakeCode;
using control::ServerInstance;

constexpr wchar_t kSource[] = L"ControlCenter";
constexpr wchar_t kClass[] = L"TMessengerServer";
// Larger bodies than this are not a message of the hook library.
constexpr DWORD kMaxBodyBytes = 1 << 20;

const wchar_t* ClassOf(ServerInstance which) {
  return which == control::siMain ? names::kMessengerServerClass
                                  : names::kMessengerShellServerClass;
}

// Pads to at least eight upper-case hex digits: 0x1A2B prints as 00001A2B, while a handle above
// 0xFFFFFFFF prints in full.
std::wstring Hex(std::uintptr_t value) {
  wchar_t text[24];
  swprintf(text, 24, L"%08llX", static_cast<unsigned long long>(value));
  return text;
}

// Packs the value's four bytes into a string, low byte first, so ResultCode(1) is the bytes 01 00
// 00 00. This string is the result that goes into a result body for clients.
std::string ResultCode(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

MessengerServer::~MessengerServer() { Destroy(); }

bool MessengerServer::Create(HINSTANCE instance) {
  // Registered by name, so every process registering the same string gets the same message number.
  // A result of 0 means failure, and then no window is created.
  handshake_ = RegisterWindowMessageW(names::kHandshakeMessage);
  if (handshake_ == 0) return false;
  next_message_id_ = GetTickCount();
  for (ServerInstance which : {control::siMain, control::siShell}) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &MessengerServer::WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = ClassOf(which);
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    // If the shell window fails, the main window made in the first pass stays in windows_ for
    // Destroy to remove.
    HWND w = CreateWindowExW(0, ClassOf(which), L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             instance, nullptr);
    if (w == nullptr) return false;
    // Set only after creation, so messages delivered during CreateWindowExW find no object in
    // WindowProc and go to DefWindowProcW.
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Clients of another integrity level must still reach us.
    ChangeWindowMessageFilterEx(w, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    ChangeWindowMessageFilterEx(w, handshake_, MSGFLT_ALLOW, nullptr);
    windows_[static_cast<std::size_t>(which)] = w;
  }
  return true;
}

void MessengerServer::Destroy() {
  for (HWND& w : windows_) {
    if (w != nullptr) {
      // Cleared first, so any message handled during DestroyWindow falls through to DefWindowProcW
      // instead of reaching this object.
      SetWindowLongPtrW(w, GWLP_USERDATA, 0);
      DestroyWindow(w);
      w = nullptr;
    }
  }
  outbox_.clear();
}

LRESULT CALLBACK MessengerServer::WindowProc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  try {
    // Any exception from handling is caught and logged here, returning 0, so none leaves the
    // window procedure.
    auto* self = reinterpret_cast<MessengerServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
      // Any window other than windows_[1] is treated as the main instance.
      const ServerInstance which = window == self->windows_[1] ? control::siShell : control::siMain;
      return self->Handle(which, window, message, wparam, lparam);
    }
  } catch (...) {
    return LogCaught("MessengerServer::WindowProc", 0);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT MessengerServer::Handle(ServerInstance which, HWND window, UINT message, WPARAM wparam,
                                LPARAM lparam) {
  if (message == handshake_) return OnHandshake(which, wparam, lparam);
  if (message == WM_COPYDATA) {
    return OnCopyData(which, reinterpret_cast<HWND>(wparam),
                      reinterpret_cast<const COPYDATASTRUCT*>(lparam));
  }
  // flush_posted_ is cleared before flushing. Answers queued by messages that arrive during the
  // flush's sends therefore post a fresh flush message instead of waiting.
  if (message == flush_message_ && which == control::siMain) {
    flush_posted_ = false;
    FlushOutbox();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT MessengerServer::OnHandshake(ServerInstance which, WPARAM wparam, LPARAM lparam) {
  switch (control::HandshakeCodeOf(wparam)) {
    case HandshakeCode::Register:
      return OnRegister(which, reinterpret_cast<HWND>(lparam));
    case HandshakeCode::ServerProcessHandle:
      if (which != control::siMain) return 0;
      return OnProcessHandleRequest(static_cast<DWORD>(lparam));
    default:
      return 0;  // codes a server sends, not one it answers
  }
}

// Checks are made in order: window class, total count, then count for this process. The first
// failing check returns its log prefix. For example, with 8 clients already from one process, a
// ninth from it is refused even with far fewer than 256 in all.
const wchar_t* MessengerServer::RefusalOf(HWND window, DWORD process_id) const {
  // Only the library's own client windows: any other window registered here
  // would cost every broadcast a bounded wait for nothing.
  if (!HasWindowClass(window, names::kMessengerClientClass)) return L"not a client window: ";
  if (clients_.size() >= kMaxClients) return L"too many clients: ";
  const auto of_process = std::count_if(clients_.begin(), clients_.end(), [&](const Client& c) {
    return c.process_id == process_id;
  });
  if (static_cast<std::size_t>(of_process) >= kMaxClientsPerProcess) {
    return L"too many clients of one process: ";
  }
  return nullptr;
}

LRESULT MessengerServer::OnRegister(ServerInstance which, HWND client) {
  DWORD process_id = 0;
  if (client == nullptr || !IsWindow(client) ||
      GetWindowThreadProcessId(client, &process_id) == 0) {
    LogTraffic(L"Register", L"not a window: " + Hex(reinterpret_cast<std::uintptr_t>(client)),
               false);
    return 0;
  }
  Client* c = Find(client);
  const bool is_new = c == nullptr;
  if (is_new) {
    // Dead windows are dropped before the limits are checked, so they do not hold slots.
    ForgetDeadClients();
    if (const wchar_t* refusal = RefusalOf(client, process_id)) {
      LogTraffic(L"Register", refusal + Hex(reinterpret_cast<std::uintptr_t>(client)), false);
      return 0;
    }
    clients_.push_back({client, process_id});
    // The pointer into clients_ stays valid for the rest of this call, since nothing after this
    // point changes the vector.
    c = &clients_.back();
  }
  c->process_id = process_id;
  if (which == control::siMain) {
    c->main = true;
    // The client registers with the main server only; the shell server
    // introduces itself.
    if (!c->shell &&
        PostMessageW(client, handshake_,
                     control::HandshakeWParam(HandshakeCode::ServerIs, control::siShell),
                     reinterpret_cast<LPARAM>(windows_[1]))) {
      // Set only when the post succeeded, so a failed post is tried again at the client's next
      // main registration.
      c->shell = true;
    }
  } else {
    c->shell = true;
  }
  // A client this server announced itself to at its start (the client's
  // window existed then) may still register on its own, the moment it was
  // made for: that is its registration, and the log says so.
  if (!std::exchange(c->registered, true)) {
    Log(L"RegisterClient", L"process " + std::to_wstring(process_id) + L", window " +
                               Hex(reinterpret_cast<std::uintptr_t>(client)));
  }
  return control::kHandshakeRegistered;
}

MessengerServer::Client* MessengerServer::ClientAwaitingHandle(DWORD process_id) {
  for (Client& c : clients_) {
    // Skips clients already given a handle and windows that have gone, so each live registration
    // yields at most one handle.
    if (c.process_id == process_id && !c.handle_given && IsWindow(c.window)) return &c;
  }
  return nullptr;
}

LRESULT MessengerServer::OnProcessHandleRequest(DWORD client_process_id) {
  // Only into a process that is a client: a handle planted in any process
  // that asks would leak there.
  // Once per registration: the request names a process, not who asks, so
  // anyone could ask again and again, and every handle stays open there.
  Client* client = client_process_id != GetCurrentProcessId()
                       ? ClientAwaitingHandle(client_process_id)
                       : nullptr;
  if (client_process_id == 0 || client == nullptr) {
    LogTraffic(L"ProcessHandle", L"refused for process " + std::to_wstring(client_process_id),
               false);
    return 0;
  }
  HANDLE target = OpenProcess(PROCESS_DUP_HANDLE, FALSE, client_process_id);
  if (target == nullptr) {
    LogTraffic(L"ProcessHandle", L"OpenProcess " + std::to_wstring(client_process_id), false,
               GetLastError());
    return 0;
  }
  HANDLE in_client = nullptr;
  // Duplicates this process's pseudo-handle into the client with SYNCHRONIZE only, so the client
  // can wait on this process and do nothing more with it. The returned value is a handle valid
  // only inside the client.
  const BOOL ok = DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), target, &in_client,
                                  SYNCHRONIZE, FALSE, 0);
  const DWORD error = GetLastError();
  CloseHandle(target);
  if (!ok) {
    LogTraffic(L"ProcessHandle", L"DuplicateHandle " + std::to_wstring(client_process_id), false,
               error);
    return 0;
  }
  client->handle_given = true;
  LogTraffic(L"ProcessHandle", L"process " + std::to_wstring(client_process_id));
  return reinterpret_cast<LRESULT>(in_client);
}

LRESULT MessengerServer::OnCopyData(ServerInstance which, HWND sender, const COPYDATASTRUCT* data) {
  if (data == nullptr) return 0;
  // Refuses bodies over 1 MiB, and a nonzero length with no data pointer. An empty body with null
  // data goes on to parsing.
  if (data->cbData > kMaxBodyBytes || (data->cbData != 0 && data->lpData == nullptr)) {
    LogTraffic(L"Receive", L"body refused: " + std::to_wstring(data->cbData) + L" bytes", false);
    return 0;
  }
  if (data->dwData != control::kCopyDataClientMessage) {
    LogTraffic(L"Receive", L"unknown kind " + std::to_wstring(data->dwData), false);
    return 0;
  }
  // Our own copy: the body is only ours until the sender resumes.
  const std::string body(static_cast<const char*>(data->lpData), data->cbData);
  const ClientMessageParse parse = ParseClientMessage(body);
  if (!parse.message) {
    LogTraffic(L"Receive", L"malformed body of " + std::to_wstring(body.size()) + L" bytes", false);
    // A client that waits for the result of a message we cannot read still
    // gets an answer, so it does not keep the message pending forever.
    if (parse.id && sender != nullptr && Find(sender) != nullptr) {
      Queue(sender, control::kCopyDataResult, ResultBody(*parse.id, ResultCode(0)));
    }
    return 0;
  }
  // The client need not wait for the log file: the message is read.
  ReplyMessage(1);
  const ClientMessage& m = *parse.message;
  const std::string result = Act(m);
  if (sender != nullptr) {
    // Only to the window of the process the body names: anything else would
    // let one process make us send to another's windows.
    DWORD owner = 0;
    // For example, a body naming process 200 but sent from a window of process 300 is acted on,
    // yet gets no result.
    if (IsWindow(sender) && GetWindowThreadProcessId(sender, &owner) != 0 &&
        owner == m.process_id) {
      Queue(sender, control::kCopyDataResult, ResultBody(m.id, result));
    }
  }
  (void)which;
  return 1;
}

// Chooses by receiver and command: event-log lines go to the logger, the two window-rule reports
// come with an empty receiver, and anything else is refused. The four-byte code is 1 when handled,
// 0 otherwise.
std::string MessengerServer::Act(const ClientMessage& m) {
  if (m.receiver == control::kEventLoggerReceiver &&
      m.command == static_cast<std::int32_t>(control::ClientCommand::EventLogLine)) {
    // "pid;tid;text" as the library formats it, written as one line.
    if (eventlog::IsEventLogEnabled()) {
      // Goes through the log queue, so this thread never blocks on the log file. With the event
      // log off, the line is dropped but the result is still 1.
      QueueEventLine(FromAnsi(SanitizeEventLine(m.data)));
    }
    return ResultCode(1);
  }
  if (m.receiver.empty() &&
      (m.command == static_cast<std::int32_t>(control::ClientCommand::WindowGotRule) ||
       m.command == static_cast<std::int32_t>(control::ClientCommand::RuleByCaption))) {
    const auto report = ParseWindowRuleReport(m.data);
    if (!report) {
      LogTraffic(L"WindowRule", L"malformed data from process " + std::to_wstring(m.process_id),
                 false);
      return ResultCode(0);
    }
    const wchar_t* operation =
        m.command == static_cast<std::int32_t>(control::ClientCommand::WindowGotRule)
            ? L"WindowGotRule"
            : L"RuleByCaption";
    Log(operation, L"process " + std::to_wstring(m.process_id) + L", window " +
                       Hex(report->window) + L", rule \"" +
                       FromAnsi(SanitizeEventLine(report->rule)) + L"\" type " +
                       std::to_wstring(report->rule_type) + L", class \"" +
                       FromAnsi(SanitizeEventLine(report->window_class)) + L"\", file \"" +
                       FromAnsi(SanitizeEventLine(report->file)) + L"\"");
    return ResultCode(1);
  }
  LogTraffic(L"Receive",
             L"no receiver \"" + FromAnsi(SanitizeEventLine(m.receiver)) + L"\" for command " +
                 std::to_wstring(m.command),
             false);
  return ResultCode(0);
}

void MessengerServer::Queue(HWND target, ULONG_PTR kind, std::string body) {
  outbox_.push_back({target, kind, std::move(body)});
  // At most one flush message is outstanding. If the post fails, the item stays queued and the
  // next Queue tries the post again.
  if (!flush_posted_ && PostMessageW(windows_[0], flush_message_, 0, 0)) flush_posted_ = true;
}

void MessengerServer::FlushOutbox() {
  std::vector<Outgoing> batch;
  // Swapped out first, because our sends let incoming messages through. Items queued during the
  // loop then land in a fresh outbox_ for the next flush.
  batch.swap(outbox_);
  for (const Outgoing& o : batch) SendCopyData(o.target, o.kind, o.body);
}

bool MessengerServer::SendCopyData(HWND target, ULONG_PTR kind, const std::string& body,
                                   UINT timeout_ms) {
  COPYDATASTRUCT cds{};
  cds.dwData = kind;
  cds.cbData = static_cast<DWORD>(body.size());
  cds.lpData = const_cast<char*>(body.data());
  DWORD_PTR answer = 0;
  // wParam names the main server window as the sender. The receiver's answer is read but unused:
  // only whether the call completed in time matters.
  return SendMessageTimeoutW(target, WM_COPYDATA, reinterpret_cast<WPARAM>(windows_[0]),
                             reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, timeout_ms,
                             &answer) != 0;
}

MessengerServer::Client* MessengerServer::Find(HWND window) {
  for (Client& c : clients_) {
    if (c.window == window) return &c;
  }
  return nullptr;
}

void MessengerServer::ForgetDeadClients() {
  std::erase_if(clients_, [](const Client& c) { return !IsWindow(c.window); });
}

void MessengerServer::AnnounceToExistingClients() {
  HWND w = nullptr;
  // Walks every message-only window of the client class, skipping windows already known and those
  // RefusalOf turns down.
  while ((w = FindWindowExW(HWND_MESSAGE, w, names::kMessengerClientClass, nullptr)) != nullptr) {
    if (Find(w) != nullptr) continue;
    DWORD process_id = 0;
    GetWindowThreadProcessId(w, &process_id);
    if (const wchar_t* refusal = RefusalOf(w, process_id)) {
      LogTraffic(L"AnnounceServer", refusal + Hex(reinterpret_cast<std::uintptr_t>(w)), false);
      continue;
    }
    // Each instance's handshake is posted separately. The entry is kept when at least one post
    // succeeded, and main and shell record which ones did.
    Client c{w, process_id, false, false};
    c.main = PostMessageW(w, handshake_,
                          control::HandshakeWParam(HandshakeCode::ServerIs, control::siMain),
                          reinterpret_cast<LPARAM>(windows_[0])) != 0;
    c.shell = PostMessageW(w, handshake_,
                           control::HandshakeWParam(HandshakeCode::ServerIs, control::siShell),
                           reinterpret_cast<LPARAM>(windows_[1])) != 0;
    if (c.main || c.shell) {
      clients_.push_back(c);
      Log(L"AnnounceServer", L"process " + std::to_wstring(process_id) + L", window " +
                                 Hex(reinterpret_cast<std::uintptr_t>(w)));
    }
  }
}

std::size_t MessengerServer::SendToAllClients(const std::vector<Command>& commands) {
  ForgetDeadClients();
  // A snapshot: while we wait on one client, another may register with us
  // (our sends let incoming sent messages through), which changes the list.
  // Clients that kept us waiting before come last, so that a slow one (or
  // many of one hostile process) cannot use up the budget of the others.
  std::vector<Client> snapshot = clients_;
  std::stable_partition(snapshot.begin(), snapshot.end(), [](const Client& c) { return !c.slow; });
  const ULONGLONG deadline = GetTickCount64() + kBroadcastBudgetMs;
  std::size_t delivered = 0;
  std::size_t not_reached = 0;
  for (const Client& c : snapshot) {
    if (!c.main) continue;
    bool all = true;
    for (const Command& command : commands) {
      const ULONGLONG now = GetTickCount64();
      // Once the deadline is reached, this client counts as not reached. Every later client hits
      // the same check on its first command.
      if (now >= deadline) {
        all = false;
        ++not_reached;
        break;
      }
      std::string data = command.data;
      // Replaces the command's data with this client's own window, written as a value list.
      if (command.client_window_as_data) {
        ValueListWriter w;
        w.AddInt64Low(reinterpret_cast<std::uintptr_t>(c.window));
        data = w.Take();
      }
      const std::string body =
          CommandBody(next_message_id_++, 0, kRuleDispatcherReceiver, command.code, data);
      const UINT bound =
          static_cast<UINT>(std::min<ULONGLONG>(kClientSendTimeoutMs, deadline - now));
      const ULONGLONG started = now;
      if (!SendCopyData(c.window, control::kCopyDataCommand, body, bound)) {
        const DWORD error = GetLastError();
        // Marked slow only when the failure used the whole bound, not when the send failed at
        // once. The mark goes on the live entry, because the snapshot is a copy.
        if (GetTickCount64() - started >= bound) {
          if (Client* live = Find(c.window)) live->slow = true;
        }
        LogTraffic(L"SendCommand",
                   L"command " + std::to_wstring(command.code) + L" not taken by process " +
                       std::to_wstring(c.process_id),
                   false, error);
        all = false;
        break;
      }
    }
    if (all) ++delivered;
  }
  if (not_reached > 0) {
    Log(L"SendCommand",
        std::to_wstring(not_reached) + L" clients not reached within the broadcast's bound", false,
        ERROR_TIMEOUT);
  }
  ForgetDeadClients();
  return delivered;
}

void MessengerServer::UnregisterAllClients() {
  // Posted: the program is going and must not wait on any client; each
  // client's queue keeps the order unregister, then unload.
  for (const Client& c : clients_) {
    if (c.shell) {
      PostMessageW(c.window, handshake_,
                   control::HandshakeWParam(HandshakeCode::Unregister, control::siShell), 0);
    }
    if (c.main) {
      PostMessageW(c.window, handshake_,
                   control::HandshakeWParam(HandshakeCode::Unregister, control::siMain), 0);
    }
    PostMessageW(c.window, handshake_,
                 control::HandshakeWParam(HandshakeCode::Unload, control::siMain), 0);
  }
  if (!clients_.empty()) Log(L"UnregisterClients", std::to_wstring(clients_.size()));
  clients_.clear();
}

void MessengerServer::Log(const wchar_t* operation, const std::wstring& detail, bool succeeded,
                          DWORD error) const {
  QueueEvent(kSource, kClass, operation, detail, succeeded, error);
}

void MessengerServer::LogTraffic(const wchar_t* operation, const std::wstring& detail,
                                 bool succeeded, DWORD error) const {
  // Client traffic is logged only when the server was made with log_clients true, while Log itself
  // always queues.
  if (log_clients_) Log(operation, detail, succeeded, error);
}

}  // namespace vm::controlcenter
