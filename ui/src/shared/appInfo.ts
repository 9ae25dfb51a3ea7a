export const APP_NAME = "Kestrune";
export const APP_VERSION = "0.1.0";
export const APP_DESCRIPTION = "A lightweight LLM management app powered by llama.cpp";
