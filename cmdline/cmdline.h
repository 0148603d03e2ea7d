// The command line: the command tail split into parameters, and a file specification split
// into drive, path and name.
#pragma once
#include "platform/platform.h"
#include "text/text.h"

// ---- IPARAM ----
// FFh until the tail has been parsed, then the number of parameters.
extern u8 PARMCOUNT;
// The parameters, a packed list of PASCALSTRINGs; the tail plus one byte always fits.
extern u8 PARMLIST[127];

u8 PARAMCOUNT();
struct PARAMETER {
  u8 RESULT;              // n when parameter n exists, else 0
  PASCALSTRING *ADDRESS;  // the parameter inside PARMLIST; null when it does not exist
};
PARAMETER PARAMSTRING(u8 N);

// ---- IPARSEFN ----
// The areas the parts go into, and so the longest part each holds with the zero behind it.
enum : u8 { DRIVEAREASIZE = 5, PATHAREASIZE = 80, FNAMEAREASIZE = 15 };

// Splits FILESPECIFICATION into DRIVE, PATH and FNAME (areas of the sizes above). Returns false,
// writing nothing, when the path or the name part would not fit its area with its zero.
bool PARSEFILENAME(const PASCALSTRING *FILESPECIFICATION, PASCALSTRING *DRIVE, PASCALSTRING *PATH,
                   PASCALSTRING *FNAME);
