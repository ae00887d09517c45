// The skin engine: a skin file (".skn") is a Qt style sheet in UTF-8 that is
// applied to the whole application. An empty file name means no skin.
#pragma once

#include <QString>

namespace qb {

class SkinEngine final {
 public:
  // Sets the skin file (a real path; empty for none). Takes effect when active.
  void SetSkinFile(const QString& path) { skinFile_ = path; }
  const QString& skinFile() const { return skinFile_; }

  // Switches the engine on: loads the skin file and applies it. False (and the
  // program stays unskinned) when the file cannot be read; *error says why.
  bool Activate(QString* error = nullptr);
  void Deactivate();
  bool active() const { return active_; }

  // The style sheet in effect ("" when none).
  const QString& styleSheet() const { return sheet_; }

  // Copies the skins bundled with the program into `folder` (a real path),
  // leaving files that are already there alone.
  static void InstallBundledSkins(const QString& folder);

 private:
  QString skinFile_;
  QString sheet_;
  bool active_ = false;
};

}  // namespace qb
