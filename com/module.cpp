#include "com/module.h"

ComModule& TheComModule() {
    static ComModule module;
    return module;
}
