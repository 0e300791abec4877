/* Compiled as C: the public headers must be valid C and link against the
 * module. Prints nothing; the exit code says whether the calls answered. */
#include <string.h>

#include "vokdc.h"

int main(void) {
    const VokLibraryVersion* v = vokdcGetLibVersion();
    static const Vok8u digits[] = "123456789";
    Vok32u crc = 0;
    if (v == 0 || v->versionMajor != 2021 || strcmp(v->cpuTag, "g9") != 0) return 1;
    if (voksCRC32_8u(digits, 9, &crc) != vokStatusOk || crc != 0xCBF43926u) return 2;
    return 0;
}
