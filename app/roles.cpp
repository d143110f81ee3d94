/*
 * Holds the menu label, form title and file extensions of each role.
 */
#include "app/app_state.h"

namespace kolt {

// Row order is fixed by use: the menu row gives ChosenRole, ScanRoleFiles takes the first nine
// rows, and QUIT must stay tenth to match kQuitRole.
const std::array<Role, kRoleCount> RoleTable = {{
    {".....PPE.CODER.....", "PPE CODER", ".PPC", ".ppc"},
    {"....INTRO.CODER....", "INTRO CODER", ".ITC", ".itc"},
    {"....DEMO..CODER....", "DEMO CODER", ".DMC", ".dmc"},
    {"....GFX..ARTIST....", "GFX ARTIST", ".GFX", ".gfx"},
    {"....ANSI.ARTIST....", "ANSI ARTIST", ".ANA", ".ana"},
    {".....MUSICIAN......", "MUSICIAN", ".MUS", ".mus"},
    {"......WRITER.......", "WRITER", ".WRI", ".wri"},
    {"......COURIER......", "COURIER", ".COU", ".cou"},
    {"....HEADQUARTER....", "HEADQUARTER", ".HQ!", ".hq!"},
    {".......QUIT........", "", "", ""},
}};

}  // namespace kolt
