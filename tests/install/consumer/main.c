/* A user's program: checksums the nine digits through the installed module. */
#include <stdio.h>

#include "vokdc.h"

int main(void) {
    static const Vok8u digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Vok32u crc = 0;
    if (voksCRC32_8u(digits, 9, &crc) != vokStatusOk || crc != 0xCBF43926u) {
        printf("wrong CRC-32: %08x\n", (unsigned)crc);
        return 1;
    }
    printf("%s %s\n", vokdcGetLibVersion()->libraryName, vokdcGetLibVersion()->versionText);
    return 0;
}
