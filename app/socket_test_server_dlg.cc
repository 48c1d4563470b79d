#include "app/socket_test_server_dlg.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/about_dlg.h"
#include "net/listener.h"
#include "net/local_address.h"
#include "platform/threads.h"
#include "platform/ui/text.h"
#include "sim/sim_globals.h"
#include "sim/simulator_session.h"

CSocketTestServerDlg::CSocketTestServerDlg()
    : CDialog(IDD_SOCKETTESTSERVER_DIALOG), m_hIcon(LoadMainIcon()) {}

void CSocketTestServerDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  std::lock_guard<std::recursive_mutex> lock(m_dataLock);
  DDX_Text(pDX, IDC_DATA, m_strData);
}

BOOL CSocketTestServerDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
    std::wstring strAboutMenu;
    if (LoadStringResource(&strAboutMenu, IDS_ABOUTBOX) && !strAboutMenu.empty()) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  SetDlgItemText(IDC_IPADDRESS, ui::DecodeWindows1252(GetLocalIpAddress()));
  StartListener();

  if (g_hSimConnect == nullptr) {
    if (!platform::StartDetachedThread([] { SimulatorThread(nullptr); })) {
      AfxMessageBox("Thread for simconnect failed");
    }
  }
  return TRUE;
}

void CSocketTestServerDlg::StartListener() {
  sockaddr_in serveraddr;
  std::memset(&serveraddr, 0, sizeof serveraddr);
  serveraddr.sin_family = AF_INET;
  serveraddr.sin_port = htons(kServerPort);
  serveraddr.sin_addr.s_addr = htonl(INADDR_ANY);

  m_listenSocket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (m_listenSocket < 0) AfxMessageBox("Socket Initialiation Error");
  // Windows binds a port that still has closing connections; Linux needs this option to do the
  // same. It does not let a second program listen on the port.
  const int on = 1;
  if (m_listenSocket >= 0) setsockopt(m_listenSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(m_listenSocket, reinterpret_cast<sockaddr*>(&serveraddr), 16) < 0) {
    AfxMessageBox("ERROR binding in the server socket");
    std::exit(1);
  }
  if (listen(m_listenSocket, 0) < 0) {
    AfxMessageBox("ERROR listening in the server socket");
    std::exit(1);
  }
  SetTimer(1, 100, nullptr);
}

void CSocketTestServerDlg::AppendData(const std::wstring& entry) {
  std::lock_guard<std::recursive_mutex> lock(m_dataLock);
  m_strData += entry;
  m_bDataChanged = true;
}

void CSocketTestServerDlg::OnTimer(UINT_PTR nIDEvent) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_dataLock);
    if (m_bDataChanged) {
      m_bDataChanged = false;
      UpdateData(FALSE);
    }
  }
  const int ready = PollForConnection(m_listenSocket);
  if (ready < 0) {
    // The box's own loop keeps the timer running: a lasting fault must not pile up boxes.
    if (!m_pollBoxOpen) {
      m_pollBoxOpen = true;
      AfxMessageBox("ERROR selecting in the server socket");
      m_pollBoxOpen = false;
    }
  } else if (ready > 0 && m_pendingAccepts == 0) {
    ++m_pendingAccepts;
    if (!platform::StartDetachedThread([this] { ClientSession(this); })) --m_pendingAccepts;
  }
  CDialog::OnTimer(nIDEvent);
}

void CSocketTestServerDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CSocketTestServerDlg::OnCommand(int id) {
  if (id == IDC_ABOUT) {
    OnBnClickedAbout();
    return;
  }
  CDialog::OnCommand(id);
}

void CSocketTestServerDlg::OnBnClickedAbout() {
  CAboutDlg dlgAbout;
  dlgAbout.DoModal();
}

// Minimised, the dialog draws its icon centred in the client area.
void CSocketTestServerDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, dc.GetSafeHdc(), 0);
  const int cxIcon = GetSystemMetrics(SM_CXICON);
  const int cyIcon = GetSystemMetrics(SM_CYICON);
  CRect rect;
  GetClientRect(&rect);
  const int x = (rect.Width() - cxIcon + 1) / 2;
  const int y = (rect.Height() - cyIcon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CSocketTestServerDlg::OnQueryDragIcon() { return m_hIcon; }
