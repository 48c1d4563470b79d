// The About box.
#ifndef SKYRELAY_APP_ABOUT_DLG_H_
#define SKYRELAY_APP_ABOUT_DLG_H_

#include "app/resources.h"
#include "platform/ui/dialog.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg() : CDialog(IDD_ABOUTBOX) {}
  void DoDataExchange(CDataExchange* pDX) override { CDialog::DoDataExchange(pDX); }
};

#endif  // SKYRELAY_APP_ABOUT_DLG_H_
