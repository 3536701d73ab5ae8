// Resource identifiers shared by resources.rc and the code.
#pragma once

#define IDD_PASSWORD 100
#define IDC_PASSWORD_PROMPT 101
#define IDC_PASSWORD_EDIT 102
