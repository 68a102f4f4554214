#pragma once

void endgames_init();
