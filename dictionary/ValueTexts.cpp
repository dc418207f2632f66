#include "dictionary/ValueTexts.h"

const ValueText ModeTexts[ModeTextCount] = {
    {0x0000, "Notbetrieb"}, {0x0100, "Bereitschaft"},  {0x0200, "Automatik"},
    {0x0300, "Tagbetrieb"}, {0x0400, "Absenkbetrieb"}, {0x0500, "Warmwasser"},
};

const ValueText ErrorTexts[ErrorTextCount] = {
    {2, "Schuetz klebt"},
    {3, "ERR HD-SENSOR"},
    {4, "Hochdruck"},
    {5, "Verdampferfuehler"},
    {6, "Relaistreiber"},
    {7, "Relaispegel"},
    {8, "Hexschalter"},
    {9, "Drehzahl Luefter"},
    {10, "Lueftertreiber"},
    {11, "Reset Baustein"},
    {12, "ND"},
    {13, "ROM"},
    {14, "QUELLEN MINTEMP"},
    {16, "Abtauen"},
    {18, "ERR T-HEI IWS"},
    {23, "ERR T-FRO IWS"},
    {26, "Niederdruck"},
    {27, "ERR ND-DRUCK"},
    {28, "ERR HD-DRUCK"},
    {29, "HD-SENSOR-MAX"},
    {30, "HEISSGAS-MAX"},
    {31, "ERR HD-SENSOR"},
    {32, "Einfrierschutz"},
    {33, "KEINE LEISTUNG"},
};
