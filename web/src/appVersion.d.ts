/** The project version of the build (version.config.ts). */
declare const __APP_VERSION__: string;
