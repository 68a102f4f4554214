#pragma once

void bitbases_init();
