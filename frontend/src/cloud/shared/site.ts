// The maker's web site (profile page, web panel, plans) and the outside
// service that draws a picture from a user's name; both are build settings.

export const SITE: string = (import.meta.env.VITE_TESSAROND_SITE as string | undefined) ?? "https://tessarond.example";

/** The web site's host, as the texts name it. */
export const SITE_HOST: string = SITE.replace(/^https?:\/\//, "").replace(/\/.*$/, "");

export const AVATAR_HOST: string = (import.meta.env.VITE_TESSAROND_AVATAR_HOST as string | undefined) ?? "ui-avatars.com";

export const PROFILE_URL = `${SITE}/account/profile`;
export const PLANS_URL = `${SITE}/plans`;
