// Commands answered inside the browser, without the core: the mod database's answers (a few
// mods and many tags) and whatever a test wants to hold or play.
import type { Page } from 'playwright-core';

export type Answers = Record<string, unknown>;

/** Twelve mods "Mod 1".."Mod 12" (text ids mod1..mod12) and forty tags. */
export function modDbAnswers(): Answers {
  const tags = Array.from({ length: 40 }, (_, i) => ({ tagid: i + 1, name: `Tag number ${i + 1}` }));
  const mods = Array.from({ length: 12 }, (_, i) => ({
    modid: i + 1,
    assetid: null,
    downloads: 10 * i,
    follows: i,
    trendingpoints: i,
    comments: 0,
    name: `Mod ${i + 1}`,
    summary: 'A mod',
    modidstrs: [`mod${i + 1}`],
    author: 'Someone',
    urlalias: null,
    side: 'both',
    type: 'mod',
    logo: null,
    tags: [],
    lastreleased: null,
  }));
  return {
    get_moddb_filters: { tags, gameVersions: [] },
    search_moddb: mods,
    inspect_mod_dependencies_batch: [],
  };
}

/** Answers the page's requests for these commands itself; the others go on to the core. */
export async function answerFromPage(page: Page, answers: Answers): Promise<void> {
  await page.route('**/ipc/*', (route) => {
    const command = route.request().url().split('/ipc/')[1];
    if (command in answers) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[command]) });
    return route.continue();
  });
}

/** The install plan of "Mod 1" (mod1), which needs the disabled mod "Helper" enabled. */
export const installPlanAnswer = {
  primaryModid: 'mod1', primaryName: 'Mod 1', primaryVersion: '1.0.0', primaryUrl: 'https://cdn.hollowfen.net/f.zip',
  primaryFilename: 'f.zip', primaryReplaceOldFilename: null, gameRequirements: {}, unresolvedWarnings: [],
  dependencies: [{ modid: 'helper', name: 'Helper', versionRequirement: '*', status: 'disabled', installedVersion: '1.0.0',
    installedFilename: 'helper.zip', resolvedVersion: null, downloadUrl: null, filename: null, replaceOldFilename: null,
    requiredBy: ['mod1'] }],
};
