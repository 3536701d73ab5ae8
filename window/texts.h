// The texts the window and its boxes show, the same in both faces (UTF-8). The closing
// message of a run is repair::kDoneMessage.
#pragma once

namespace window::text {

inline constexpr const char* kCaption = "Ravelo - Corrige Xml NFeBase_2013";
inline constexpr const char* kLabel1 = "Diretório Backup";
inline constexpr const char* kLabel2 = "Diretório Base";
inline constexpr const char* kLabel3 = "Ano";
inline constexpr const char* kLabel4 =
    "Este programa lê uma tabela de xmls (NFeBase_2013.DB) e verifica se na base atual, os campos memo estão "
    "preenchidos. caso contrario, os preenhce";
inline constexpr const char* kButton1 = "Rodar";
inline constexpr const char* kButton2 = "Sair";
// The design-time texts of the three edits.
inline constexpr const char* kDefaultBackupDir = "E:\\ravelo\\BrisAlto\\bkp\\bkp_BrisAlto\\BkpRavelo_Bris Alto14032013";
inline constexpr const char* kDefaultBaseDir = "E:\\ravelo\\BrisAlto";
inline constexpr const char* kDefaultYear = "2013";

// Buttons of the boxes.
inline constexpr const char* kOk = "OK";
inline constexpr const char* kCancel = "Cancel";
// The grid's confirmation before it deletes a row ("OK", "Cancel").
inline constexpr const char* kDeleteRecord = "Delete record?";

// The table password prompt ("&OK", "Cancel"); the label says when the last password was not
// accepted.
inline constexpr const char* kPasswordCaption = "Enter password";
inline constexpr const char* kPasswordLabel = "Password:";
inline constexpr const char* kPasswordWrongLabel = "The password was not accepted. Password:";
inline constexpr const char* kPasswordOk = "&OK";
inline constexpr const char* kPasswordCancel = "Cancel";

}  // namespace window::text
