import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The maker's web site (the fallback download page lives there); the same
// build setting as the native side's service domain.
const serviceDomain = process.env.TESSAROND_SERVICE_DOMAIN || "tessarond.example";
// The avatar-image service the page's policy admits; the shell's build setting of the same name.
const avatarHost = process.env.TESSAROND_AVATAR_HOST || "ui-avatars.com";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  define: {
    "import.meta.env.VITE_TESSAROND_SITE": JSON.stringify(`https://${serviceDomain}`),
    "import.meta.env.VITE_TESSAROND_AVATAR_HOST": JSON.stringify(avatarHost),
  },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell serves the built files itself and admits every script by
    // hash: keep module preloading plain, with no inline helper script.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    // The code editor is one chunk of about 4 MB, loaded when the first
    // editor is shown; everything else stays far below this.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    include: ["tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    environment: "node",
  },
});
