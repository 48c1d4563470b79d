// The main dialog: the PC's address, the data window with every line the clients send, the
// listener and its 100 ms timer, and the start of the simulator thread. UI thread, except the
// data-window text, which session threads append to under the dialog's lock.
#ifndef SKYRELAY_APP_SOCKET_TEST_SERVER_DLG_H_
#define SKYRELAY_APP_SOCKET_TEST_SERVER_DLG_H_

#include <atomic>
#include <mutex>
#include <string>

#include "app/resources.h"
#include "net/client_session.h"
#include "platform/ui/dialog.h"

class CSocketTestServerDlg : public CDialog, public SessionHost {
 public:
  CSocketTestServerDlg();

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* pDX) override;
  void OnSysCommand(UINT nID, LPARAM lParam) override;
  void OnPaint() override;
  HCURSOR OnQueryDragIcon() override;
  void OnCommand(int id) override;
  void OnTimer(UINT_PTR nIDEvent) override;

  /// Opens the listening socket on port 62666 and starts the timer; ends the process with exit
  /// code 1 when the socket cannot be bound or listened on.
  void StartListener();
  void OnBnClickedAbout();

  // SessionHost, for the session threads.
  int ListenSocket() override { return m_listenSocket; }
  void AcceptReturned() override { --m_pendingAccepts; }
  void AppendData(const std::wstring& entry) override;
  int PendingAccepts() const { return m_pendingAccepts; }

  CString m_strData;
  bool m_bDataChanged = false;
  int m_listenSocket = -1;
  /// Guards m_strData and m_bDataChanged between the sessions and the timer.
  std::recursive_mutex m_dataLock;

 protected:
  HICON m_hIcon;

 private:
  /// Sessions started whose accept has not returned: no second session starts for a connection
  /// that one of them is about to take.
  std::atomic<int> m_pendingAccepts{0};
  /// A failing poll shows one box at a time.
  bool m_pollBoxOpen = false;
};

#endif  // SKYRELAY_APP_SOCKET_TEST_SERVER_DLG_H_
